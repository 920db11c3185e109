// The explorer's state and the pieces its key handling and views share: the tree of folders
// and uploads of the open group, its flattening into visible rows, scrolling, the role
// check, where a new folder or an upload lands, and the picker's directory listing. Also
// the model operations Init, Update and View (explore_update.cpp, explore_view.cpp) and the
// messages of the background commands (explore_commands.cpp).
//
// The model is a value: Update works on a copy and returns the new one. The nodes are
// shared between copies, so a change to a node is seen by every copy; all of it is touched
// only on the UI loop.
#pragma once

#include <map>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "internal/base/error.h"
#include "internal/cli/commands/explore/explore_client.h"
#include "internal/platform/http/http.h"
#include "internal/platform/style/style.h"
#include "internal/platform/tui/program.h"

namespace vesko::explore {

// One folder or upload of the tree.
struct exploreNode {
  std::string id;        // folder id; empty for uploads
  std::string name;      // folder name, or the upload's display name
  bool isFolder = false;
  std::string uploadID;  // uploads only
  std::string code;      // uploads only: the share code
  bool loaded = false;   // the folder's children were listed at least once
  bool expanded = false; // the folder's children are shown
  std::vector<std::shared_ptr<exploreNode>> children;  // folders first, then uploads
};
using NodeRef = std::shared_ptr<exploreNode>;

// The one placeholder node: "(empty)", never stored in the tree, only in placeholder rows.
const NodeRef& placeholderNode();

// One visible line of the tree.
struct exploreRow {
  NodeRef node;          // the placeholder node for a placeholder row
  std::string prefix;    // tree-drawing characters before the name
  std::string parentID;  // the folder holding the node ("" at the root); for a placeholder,
                         // the empty folder it stands in
  bool placeholder = false;
};

// One entry of the picker.
struct pickerItem {
  std::string name;
  std::string path;    // the directory joined with the name
  bool isDir = false;  // a directory as listed: a symbolic link is never one
  bool isLink = false;  // a symbolic link as listed, shown with a mark
};

// What the background commands need besides the texts they copy: the service client (its
// HTTP client outlives the program; the bearer token is its caller) and the directory for
// temporary files ("" for the system's).
struct exploreContext {
  std::optional<service::Client> service;
  std::string temp_dir;
};

// Which visit of which group a command was started for. Every change of group (opening
// one, going back to the list) starts a new generation, so the result of a command from an
// earlier visit, which may arrive at any time, is recognised and dropped: it never lands in
// the tree of another group or of a later visit.
struct exploreScope {
  std::string groupID;
  uint64_t generation = 0;
  bool operator==(const exploreScope&) const = default;
};

// ---- Messages of the background commands. ----
struct groupsMsg {
  std::vector<Group> groups;
};
struct folderMsg {
  std::string folderID;  // "" for the group's root
  std::vector<Folder> folders;
  std::vector<ExploreFile> files;
  exploreScope scope;
};
struct actionMsg {
  std::string note;
  bool reload = false;
  std::string reloadFolder;
  exploreScope scope;
};
struct exploreErrMsg {
  Error err;
  std::optional<exploreScope> scope;  // none for the groups' load, which no group owns
};

// v[i] for the int indexes the model keeps (cursors), which are never negative there.
template <class V>
auto& At(V& v, int i) {
  return v[static_cast<size_t>(i)];
}

enum Mode { kGroupsMode = 0, kTreeMode = 1, kPickerMode = 2 };

struct exploreModel {
  std::string token;
  int mode = kGroupsMode;
  std::string status;  // may hold styled text; empty means none
  int height = 0;
  int width = 0;
  std::vector<Group> groups;
  int groupCursor = 0;
  std::string groupID;
  std::string groupName;
  std::string groupRole;
  std::vector<NodeRef> roots;
  std::vector<exploreRow> rows;
  int cursor = 0;
  std::string currentID;
  bool creating = false;
  std::string nameInput;
  std::string pickerDir;
  std::vector<pickerItem> pickerItems;
  int pickerCursor = 0;
  std::map<std::string, bool> pickerSelected;
  std::string pickerTarget;
  uint64_t generation = 0;  // changes with every change of group (exploreScope)
  std::shared_ptr<const exploreContext> context;

  // ---- Model operations (the loop's). ----
  tui::Cmd Init() const;
  std::pair<exploreModel, tui::Cmd> Update(const tui::Msg& msg) const;
  std::string View() const;

  // ---- Tree and queries. ----
  // Recomputes rows from roots and clamps cursor into them (0 when there are none).
  void rebuild();
  // The half-open range of list entries to draw around cursor, given the lines a screen
  // needs besides its list; everything when height is 0.
  std::pair<int, int> visibleRange(int cursor, int total, int chrome) const;
  // The user is a "maintainer" or "owner" of the open group (exact spelling).
  bool canManage() const;
  // Where a new folder or an upload goes: the folder holding the highlighted row, else
  // currentID when there are no rows.
  std::string targetFolder() const;
  // The open group's current visit, as its commands carry it.
  exploreScope scope() const { return {groupID, generation}; }

  // ---- Key handling (explore_update.cpp); each changes this model. ----
  tui::Cmd handleKey(const std::string& key);
  tui::Cmd handleGroups(const std::string& key);
  tui::Cmd handleTree(const std::string& key);
  tui::Cmd handleCreating(const std::string& key);
  tui::Cmd handlePicker(const std::string& key);
  tui::Cmd openNode();
  tui::Cmd downloadNode();
  void returnToGroups();
  void folderArrived(const folderMsg& msg);

  // ---- Views (explore_view.cpp). ----
  std::string viewGroups() const;
  std::string viewTree() const;
  std::string viewPicker() const;
  std::string renderRow(int index) const;
};

// The folder with that id, depth first; null when none (uploads never match).
NodeRef findNode(const std::vector<NodeRef>& nodes, const std::string& id);
// Fresh collapsed nodes: one per folder, then one per upload, in the given order.
std::vector<NodeRef> childrenFrom(const std::vector<Folder>& folders,
                                  const std::vector<ExploreFile>& files);
// Each fresh folder takes expanded, loaded and children from the first old folder with its id.
void preserveExpansion(std::vector<NodeRef>& fresh, const std::vector<NodeRef>& old);

// The entries of directory without hidden ones (names starting with "."), directories
// first, each kind sorted by name byte by byte. Error: "open DIR: reason".
Result<std::vector<pickerItem>> loadPicker(const std::string& directory);

// ---- Views' pieces. ----
// Lines a screen needs besides its list: base + lines(help) + 1, plus lines(status) when
// there is one.
int chrome(int base, const std::string& help, const std::string& status);
// text, then a line break and the status when there is one.
std::string appendStatus(const std::string& text, const std::string& status);

// ---- Styles and fixed texts. ----
extern const style::Style titleStyle;
extern const style::Style dimStyle;
extern const style::Style treeStyle;
extern const style::Style helpStyle;
extern const style::Style errorStyle;
inline constexpr int folderColor = 14;
inline constexpr int selectedColor = 11;

inline constexpr char kGroupsHelp[] = "↑/↓ move · → open group · q quit";
inline constexpr char kTreeHelpManager[] =
    "↑/↓ move · → open · ← close · d download · u upload · n new folder · x delete · esc groups · q quit";
inline constexpr char kTreeHelpMember[] = "↑/↓ move · → open · ← close · d download · esc groups · q quit";
inline constexpr char kPromptHelp[] = "type a name · enter create · esc cancel";
inline constexpr char kPickerHelp[] =
    "↑/↓ move · → enter dir · ← parent · space select · enter upload · esc cancel";

// ---- Background commands: each captures copies of what it needs, never the model. ----
tui::Cmd loadGroupsCmd(std::shared_ptr<const exploreContext> ctx, std::string token);
// The group's commands act on scope.groupID and tag their message with scope.
tui::Cmd loadFolderCmd(std::shared_ptr<const exploreContext> ctx, std::string token, exploreScope scope,
                       std::string folder_id);
tui::Cmd mkdirCmd(std::shared_ptr<const exploreContext> ctx, std::string token, exploreScope scope,
                  std::string parent_id, std::string name);
tui::Cmd rmdirCmd(std::shared_ptr<const exploreContext> ctx, std::string token, exploreScope scope,
                  std::string folder_id, std::string parent_id);
tui::Cmd rmfileCmd(std::shared_ptr<const exploreContext> ctx, std::string token, exploreScope scope,
                   std::string upload_id, std::string parent_id);
tui::Cmd downloadCmd(std::shared_ptr<const exploreContext> ctx, std::string token, exploreScope scope,
                     std::string code);
tui::Cmd uploadCmd(std::shared_ptr<const exploreContext> ctx, std::string token, exploreScope scope,
                   std::string folder_id, std::vector<std::string> paths);

}  // namespace vesko::explore
