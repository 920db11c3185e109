/*
 * Turns the nested folder tree into the flat rows the cursor moves over, and builds or merges the
 * nodes and picker items behind the screens. Rebuild walks roots depth first and then pulls cursor
 * into range; rows hold copies, so it has to run again after a change to roots or to an expanded
 * flag. ChildrenFrom makes new nodes from a listing, and PreserveExpansion then copies the open
 * state from the nodes they replace.
 */
#include <algorithm>
#include <string>
#include <utility>

#include "base/dir.h"
#include "explorer/model.h"

namespace vesko::explorer {
namespace {

// Every piece of a prefix is four cells wide.
constexpr char kBlank[] = "    ";
constexpr char kBar[] = "│   ";
constexpr char kTee[] = "├── ";
constexpr char kCorner[] = "└── ";

// Each flag tells whether the ancestor at that level was the last of its siblings; {false, true}
// gives a bar and then four blanks, as nothing continues below a last sibling.
std::string flagsPrefix(const std::vector<bool>& flags) {
  std::string out;
  for (bool last : flags) out += last ? kBlank : kBar;
  return out;
}

void walk(std::vector<Row>& rows, const std::vector<Node>& nodes, const std::vector<bool>& flags,
          const std::string& parent_id) {
  for (size_t i = 0; i < nodes.size(); ++i) {
    const Node& node = nodes[i];
    const bool last = i + 1 == nodes.size();
    rows.push_back(Row{.prefix = flagsPrefix(flags) + (last ? kCorner : kTee),
                       .parent_id = parent_id,
                       .placeholder = false,
                       .id = node.id,
                       .name = node.name,
                       .is_folder = node.is_folder,
                       .upload_id = node.upload_id,
                       .code = node.code});
    if (!node.is_folder || !node.expanded) continue;
    std::vector<bool> below = flags;
    below.push_back(last);
    // An open folder without children still gets one row, whose parent_id is that folder, so
    // TargetFolder can point inside it.
    if (node.children.empty()) {
      rows.push_back(Row{.prefix = flagsPrefix(below) + kCorner,
                         .parent_id = node.id,
                         .placeholder = true,
                         .id = "",
                         .name = kPlaceholderName,
                         .is_folder = false,
                         .upload_id = "",
                         .code = ""});
    }
    walk(rows, node.children, below, node.id);
  }
}

std::string JoinPath(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  if (dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

}  // namespace

void Model::Rebuild() {
  rows.clear();
  walk(rows, roots, {}, "");
  const int count = static_cast<int>(rows.size());
  // With no rows count - 1 is -1, and the next check lifts it to 0, so this order matters; callers
  // still have to test for empty rows before indexing.
  if (cursor >= count) cursor = count - 1;
  if (cursor < 0) cursor = 0;
}

const Node* FindNode(const std::vector<Node>& nodes, const std::string& id) {
  for (const Node& node : nodes) {
    if (node.is_folder && node.id == id) return &node;
    if (const Node* found = FindNode(node.children, id)) return found;
  }
  return nullptr;
}

Node* FindNode(std::vector<Node>& nodes, const std::string& id) {
  return const_cast<Node*>(FindNode(std::as_const(nodes), id));
}

std::vector<Node> ChildrenFrom(const std::vector<Folder>& folders,
                               const std::vector<ExploreFile>& files) {
  std::vector<Node> out;
  out.reserve(folders.size() + files.size());
  for (const Folder& f : folders) {
    Node& node = out.emplace_back();
    node.id = f.id;
    node.name = f.name;
    node.is_folder = true;
  }
  for (const ExploreFile& f : files) {
    Node& node = out.emplace_back();
    node.name = f.name;
    node.upload_id = f.id;
    node.code = f.code;
  }
  return out;
}

// Folders match by id, so a renamed one stays open under its new name, and its whole old subtree
// comes along because a listing covers a single level.
void PreserveExpansion(std::vector<Node>& fresh, const std::vector<Node>& old) {
  for (Node& node : fresh) {
    if (!node.is_folder) continue;
    for (const Node& before : old) {
      if (!before.is_folder || before.id != node.id) continue;
      node.expanded = before.expanded;
      node.loaded = before.loaded;
      node.children = before.children;
      break;
    }
  }
}

std::pair<int, int> Model::VisibleRange(int cur, int total, int chrome_lines) const {
  if (height == 0) return {0, total};
  int avail = std::max(height - chrome_lines, 1);
  if (avail >= total) return {0, total};
  // With 20 lines free for 50 rows, cur 30 gives {20, 40}; cur 45 would give {35, 55} and is
  // shifted back to {30, 50}.
  int start = std::max(cur - avail / 2, 0);
  int end = start + avail;
  if (end > total) {
    start = total - avail;
    end = total;
  }
  return {start, end};
}

bool Model::CanManage() const { return group_role == "maintainer" || group_role == "owner"; }

std::string Model::TargetFolder() const {
  if (!rows.empty() && cursor >= 0 && cursor < static_cast<int>(rows.size()))
    return At(rows, cursor).parent_id;
  return current_id;
}

Result<std::vector<PickerItem>> LoadPicker(const std::string& directory) {
  DirListing listing = ListDirectory(directory, EntryTypes::kResolved);
  if (listing.error) return Fail(*listing.error);
  std::vector<PickerItem> items;
  for (DirEntry& e : listing.entries) {
    if (e.name.starts_with(".")) continue;
    // Joined first, because e.name is moved from below.
    std::string path = JoinPath(directory, e.name);
    items.push_back(PickerItem{std::move(e.name), std::move(path),
                               e.type == DirEntry::Type::kDirectory,
                               e.type == DirEntry::Type::kLink});
  }
  std::sort(items.begin(), items.end(), [](const PickerItem& a, const PickerItem& b) {
    if (a.is_dir != b.is_dir) return a.is_dir;
    return a.name < b.name;
  });
  return items;
}

}  // namespace vesko::explorer
