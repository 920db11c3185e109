// The explorer's state and the pieces its key handling and views share: the tree of folders
// and uploads of the open group, its flattening into visible rows, scrolling, the role
// check, where a new folder or an upload lands, and the picker's directory listing. Also
// the model operations Init, Update and View (explore_update.cpp, explore_view.cpp) and the
// messages of the background commands (explore_commands.cpp).
//
// The model is a value, its tree included: Update works on a copy and returns the new one,
// and the model it was given stays as it was. All of it lives on the UI loop; commands get
// copies of the texts they need, and everything that may block (the service, the disk)
// runs in them.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/error.h"
#include "explorer/client.h"
#include "http/http.h"
#include "style/style.h"
#include "tui/program.h"

namespace vesko::explorer {

// One folder or upload of the tree. A folder owns its children.
struct Node {
  std::string id;    // folder id; empty for uploads
  std::string name;  // folder name, or the upload's display name
  bool is_folder = false;
  std::string upload_id;       // uploads only
  std::string code;            // uploads only: the share code
  bool loaded = false;         // the folder's children were listed at least once
  bool expanded = false;       // the folder's children are shown
  std::vector<Node> children;  // folders first, then uploads
  bool operator==(const Node&) const = default;
};

// The name a placeholder row shows.
inline constexpr char kPlaceholderName[] = "(empty)";

// One visible line of the tree: what it shows of its node, never the node's children.
struct Row {
  std::string prefix;     // tree-drawing characters before the name
  std::string parent_id;  // the folder holding the node ("" at the root); for a placeholder,
                          // the empty folder it stands in
  bool placeholder = false;
  std::string id;    // the node's (Node); for a placeholder, empty
  std::string name;  // kPlaceholderName for a placeholder
  bool is_folder = false;
  std::string upload_id;
  std::string code;
  bool operator==(const Row&) const = default;
};

// One entry of the picker.
struct PickerItem {
  std::string name;
  std::string path;      // the directory joined with the name
  bool is_dir = false;   // a directory as listed: a symbolic link is never one
  bool is_link = false;  // a symbolic link as listed, shown with a mark
  bool operator==(const PickerItem&) const = default;
};

// What the background commands need besides the texts they copy, fixed when the explorer
// starts: the service client (safe for concurrent use), the default expiration of uploads, the
// directory for temporary files ("" for the system's) and the one downloads extract into
// and the picker starts in.
struct Context {
  std::optional<service::Client> service;  // the user's bearer token is its caller
  std::string default_expiration;
  std::string temp_dir;
  std::string work_dir;
};

// Which visit of which group a command was started for. Every change of group (opening
// one, going back to the list) starts a new generation, so the result of a command from an
// earlier visit, which may arrive at any time, is recognised and dropped: it never lands in
// the tree of another group or of a later visit.
struct Scope {
  std::string group_id;
  uint64_t generation = 0;
  bool operator==(const Scope&) const = default;
};

// ---- Messages of the background commands. ----
struct GroupsMsg {
  std::vector<Group> groups;
};
struct FolderMsg {
  std::string folder_id;  // "" for the group's root
  std::vector<Folder> folders;
  std::vector<ExploreFile> files;
  Scope scope;
};
struct ActionMsg {
  std::string note;
  bool reload = false;
  std::string reload_folder;
  Scope scope;
};
struct ErrorMsg {
  Error err;
  std::optional<Scope> scope;  // none for the groups' load, which no group owns
};
// A directory listed for the picker: to open it ("u") or to move inside it. Only the
// listing of the latest request applies, so a slow one never replaces what came after it.
struct PickerMsg {
  Scope scope;
  uint64_t request = 0;               // the model's picker_request when it was asked for
  std::optional<std::string> target;  // opening: the folder the upload goes to; none: moving
  std::string dir;
  Result<std::vector<PickerItem>> items;  // or what failed: the working directory, the listing
};

using Msg = std::variant<tui::KeyMsg, tui::WindowSizeMsg, GroupsMsg, FolderMsg, ActionMsg, ErrorMsg,
                         PickerMsg>;
using Cmd = tui::Cmd<Msg>;

// v[i] for the int indexes the model keeps (cursors), which are never negative there.
template <class V>
auto& At(V& v, int i) {
  return v[static_cast<size_t>(i)];
}

// ---- Screens: what is shown, with what only that screen keeps. ----
struct GroupsScreen {
  bool operator==(const GroupsScreen&) const = default;
};
struct TreeScreen {
  std::optional<std::string> new_folder;  // the name prompt is open, with what is typed so far
  bool operator==(const TreeScreen&) const = default;
};
struct PickerScreen {
  std::string dir;
  std::vector<PickerItem> items;
  int cursor = 0;
  std::map<std::string, bool> selected;  // by full path; selected when true
  std::string target;                    // the folder the upload goes to
  bool operator==(const PickerScreen&) const = default;
};
using Screen = std::variant<GroupsScreen, TreeScreen, PickerScreen>;

struct Model {
  std::string token;
  Screen screen;
  std::string status;  // may hold styled text; empty means none
  int height = 0;
  int width = 0;
  std::vector<Group> groups;
  int group_cursor = 0;
  std::string group_id;
  std::string group_name;
  std::string group_role;
  std::vector<Node> roots;  // the open group's tree, kept while the picker is shown
  std::vector<Row> rows;
  int cursor = 0;
  std::string current_id;
  uint64_t generation = 0;      // changes with every change of group (Scope)
  uint64_t picker_request = 0;  // counts the picker's listings asked for (PickerMsg)
  std::shared_ptr<const Context> context;
  style::ColorProfile profile = style::ColorProfile::kNone;  // what the views' styles use

  // ---- Model operations (the loop's). ----
  Cmd Init() const;
  std::pair<Model, Cmd> Update(const Msg& msg) const;
  std::string View() const;

  // ---- Tree and queries. ----
  // Recomputes rows from roots and clamps cursor into them (0 when there are none).
  void Rebuild();
  // The half-open range of list entries to draw around cursor, given the lines a screen
  // needs besides its list; everything when height is 0.
  std::pair<int, int> VisibleRange(int cursor, int total, int chrome) const;
  // The user is a "maintainer" or "owner" of the open group (exact spelling).
  bool CanManage() const;
  // Where a new folder or an upload goes: the folder holding the highlighted row, else
  // current_id when there are no rows.
  std::string TargetFolder() const;
  // The open group's current visit, as its commands carry it.
  Scope VisitScope() const { return {group_id, generation}; }

  // ---- Messages and keys (explore_update.cpp); each changes this model. ----
  Cmd Apply(const tui::KeyMsg& msg);
  Cmd Apply(const tui::WindowSizeMsg& msg);
  Cmd Apply(const GroupsMsg& msg);
  Cmd Apply(const FolderMsg& msg);
  Cmd Apply(const ActionMsg& msg);
  Cmd Apply(const ErrorMsg& msg);
  Cmd Apply(const PickerMsg& msg);
  Cmd HandleGroups(const std::string& key);
  Cmd HandleTree(TreeScreen& tree, const std::string& key);
  Cmd HandleCreating(std::string& name, const std::string& key);
  Cmd HandlePicker(PickerScreen& picker, const std::string& key);
  Cmd OpenNode();
  Cmd DownloadNode();
  void ReturnToGroups();

  // ---- Views (explore_view.cpp). ----
  std::string ViewGroups() const;
  std::string ViewTree(const TreeScreen& tree) const;
  std::string ViewPicker(const PickerScreen& picker) const;
  std::string RenderRow(int index) const;
};

// The folder with that id, depth first; null when none (uploads never match).
Node* FindNode(std::vector<Node>& nodes, const std::string& id);
const Node* FindNode(const std::vector<Node>& nodes, const std::string& id);
// Fresh collapsed nodes: one per folder, then one per upload, in the given order.
std::vector<Node> ChildrenFrom(const std::vector<Folder>& folders,
                               const std::vector<ExploreFile>& files);
// Each fresh folder takes expanded, loaded and children from the first old folder with its id.
void PreserveExpansion(std::vector<Node>& fresh, const std::vector<Node>& old);

// The entries of directory without hidden ones (names starting with "."), directories
// first, each kind sorted by name byte by byte. Blocks on the disk: only commands call it.
// Errors: "open DIR: reason", "cannot read directory DIR: reason".
Result<std::vector<PickerItem>> LoadPicker(const std::string& directory);

// ---- Views' pieces. ----
// Lines a screen needs besides its list: base + lines(help) + 1, plus lines(status) when
// there is one.
int Chrome(int base, const std::string& help, const std::string& status);
// text, then a line break and the status when there is one.
std::string AppendStatus(const std::string& text, const std::string& status);

// ---- Styles and fixed texts. ----
extern const style::Style kTitleStyle;
extern const style::Style kDimStyle;
extern const style::Style kTreeStyle;
extern const style::Style kHelpStyle;
extern const style::Style kErrorStyle;
inline constexpr int kFolderColor = 14;
inline constexpr int kSelectedColor = 11;

inline constexpr char kGroupsHelp[] = "↑/↓ move · → open group · q quit";
inline constexpr char kTreeHelpManager[] =
    "↑/↓ move · → open · ← close · d download · u upload · n new folder · x delete · esc groups · q quit";
inline constexpr char kTreeHelpMember[] =
    "↑/↓ move · → open · ← close · d download · esc groups · q quit";
inline constexpr char kPromptHelp[] = "type a name · enter create · esc cancel";
inline constexpr char kPickerHelp[] =
    "↑/↓ move · → enter dir · ← parent · space select · enter upload · esc cancel";

// ---- Background commands: each captures copies of what it needs, never the model. ----
Cmd LoadGroupsCmd(std::shared_ptr<const Context> ctx, std::string token);
// The group's commands act on scope.group_id and tag their message with scope.
Cmd LoadFolderCmd(std::shared_ptr<const Context> ctx, std::string token, Scope scope,
                  std::string folder_id);
Cmd MkdirCmd(std::shared_ptr<const Context> ctx, std::string token, Scope scope,
             std::string parent_id, std::string name);
Cmd RmdirCmd(std::shared_ptr<const Context> ctx, std::string token, Scope scope,
             std::string folder_id, std::string parent_id);
Cmd RmfileCmd(std::shared_ptr<const Context> ctx, std::string token, Scope scope,
              std::string upload_id, std::string parent_id);
Cmd DownloadCmd(std::shared_ptr<const Context> ctx, std::string token, Scope scope,
                std::string code);
Cmd UploadCmd(std::shared_ptr<const Context> ctx, std::string token, Scope scope,
              std::string folder_id, std::vector<std::string> paths);
// Lists dir, where the program was started, to open the picker on it for an upload into
// target. Errors: LoadPicker's.
Cmd OpenPickerCmd(Scope scope, uint64_t request, std::string target, std::string dir);
// Lists dir to move the picker there.
Cmd ListPickerCmd(Scope scope, uint64_t request, std::string dir);

}  // namespace vesko::explorer
