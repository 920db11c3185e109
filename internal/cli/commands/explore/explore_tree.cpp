#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "internal/cli/commands/explore/explore_model.h"

namespace vesko::explore {
namespace {

// Every piece of a prefix is four cells wide.
constexpr char kBlank[] = "    ";
// The box characters take several bytes each in UTF-8, so the size of a prefix is not its width in
// cells.
constexpr char kBar[] = "│   ";
constexpr char kTee[] = "├── ";
constexpr char kCorner[] = "└── ";

// One flag per ancestor, outermost first, true when that ancestor is the last of its siblings and
// no line has to run on below it. For {true, false} the result is four blanks, then a bar.
std::string flagsPrefix(const std::vector<bool>& flags) {
  std::string out;
  for (bool last : flags) out += last ? kBlank : kBar;
  return out;
}

// Appends the nodes in depth-first order, each parent directly before its children. It descends
// only into expanded folders, handing down the flags extended by one level and the folder's id as
// parent.
void walk(std::vector<exploreRow>& rows, const std::vector<NodeRef>& nodes, const std::vector<bool>& flags,
          const std::string& parent_id) {
  for (size_t i = 0; i < nodes.size(); ++i) {
    const NodeRef& node = nodes[i];
    const bool last = i + 1 == nodes.size();
    rows.push_back(exploreRow{node, flagsPrefix(flags) + (last ? kCorner : kTee), parent_id, false});
    if (!node->isFolder || !node->expanded) continue;
    std::vector<bool> below = flags;
    below.push_back(last);
    // The placeholder gives an empty folder a row of its own, which targetFolder can resolve to
    // that folder. The recursive call below then adds nothing.
    if (node->children.empty()) {
      rows.push_back(exploreRow{placeholderNode(), flagsPrefix(below) + kCorner, node->id, true});
    }
    walk(rows, node->children, below, node->id);
  }
}

std::string joinPath(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  // Keeps "/" and "etc" from becoming "//etc".
  if (dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

}  // namespace

// Built on first use and then shared by the placeholder rows, so it must not be changed. Its id is
// empty and isFolder is false, so checks for a folder pass over it.
const NodeRef& placeholderNode() {
  static const NodeRef node = [] {
    auto n = std::make_shared<exploreNode>();
    n->name = "(empty)";
    return n;
  }();
  return node;
}

// Clears and refills rows, so references into it do not survive the call.
void exploreModel::rebuild() {
  rows.clear();
  walk(rows, roots, {}, "");
  const int count = static_cast<int>(rows.size());
  // With no rows this gives -1, which the next line turns into 0; the two checks must stay in this
  // order.
  if (cursor >= count) cursor = count - 1;
  if (cursor < 0) cursor = 0;
}

NodeRef findNode(const std::vector<NodeRef>& nodes, const std::string& id) {
  for (const NodeRef& node : nodes) {
    // Uploads have an empty id, so without the isFolder test a search for "" would return one.
    if (node->isFolder && node->id == id) return node;
    if (NodeRef found = findNode(node->children, id)) return found;
  }
  return nullptr;
}

std::vector<NodeRef> childrenFrom(const std::vector<Folder>& folders,
                                  const std::vector<ExploreFile>& files) {
  std::vector<NodeRef> out;
  out.reserve(folders.size() + files.size());
  for (const Folder& f : folders) {
    auto node = std::make_shared<exploreNode>();
    node->id = f.ID;
    node->name = f.Name;
    node->isFolder = true;
    out.push_back(std::move(node));
  }
  for (const ExploreFile& f : files) {
    auto node = std::make_shared<exploreNode>();
    node->name = f.name;
    node->code = f.code;
    node->uploadID = f.id;
    out.push_back(std::move(node));
  }
  return out;
}

void preserveExpansion(std::vector<NodeRef>& fresh, const std::vector<NodeRef>& old) {
  for (NodeRef& node : fresh) {
    if (!node->isFolder) continue;
    for (const NodeRef& before : old) {
      if (!before->isFolder || before->id != node->id) continue;
      node->expanded = before->expanded;
      node->loaded = before->loaded;
      // The old child nodes are shared, not copied, so folders expanded further down stay expanded
      // too.
      node->children = before->children;
      break;
    }
  }
}

std::pair<int, int> exploreModel::visibleRange(int cur, int total, int chrome_lines) const {
  if (height == 0) return {0, total};
  // A screen smaller than its chrome still gets one entry, and avail never reaches zero or below.
  int avail = std::max(height - chrome_lines, 1);
  if (avail >= total) return {0, total};
  // Puts the cursor about mid-window: with avail 10, cursor 50 gives 45 to 55. Near the end,
  // cursor 99 of 100 gives 94 to 104, and the block below moves the window back to 90 to 100 so
  // that it stays full.
  int start = std::max(cur - avail / 2, 0);
  int end = start + avail;
  if (end > total) {
    start = total - avail;
    end = total;
  }
  return {start, end};
}

bool exploreModel::canManage() const { return groupRole == "maintainer" || groupRole == "owner"; }

std::string exploreModel::targetFolder() const {
  // For a highlighted folder this is the folder around it, so a new folder becomes its sibling.
  if (!rows.empty() && cursor >= 0 && cursor < static_cast<int>(rows.size())) return At(rows, cursor).parentID;
  return currentID;
}

Result<std::vector<pickerItem>> loadPicker(const std::string& directory) {
  DIR* d = ::opendir(directory.c_str());
  if (d == nullptr) return Fail(ErrnoError("open " + directory, errno));
  std::vector<pickerItem> items;
  errno = 0;
  while (const dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    // Also drops the "." and ".." entries.
    if (name.starts_with(".")) continue;
    pickerItem item{name, joinPath(directory, name), false};
    if (e->d_type == DT_DIR) {
      item.isDir = true;
    } else if (e->d_type == DT_LNK) {
      item.isLink = true;
    } else if (e->d_type == DT_UNKNOWN) {
      // Some file systems do not report the type with the entry. lstat does not follow links, so a
      // link to a directory counts as a link here as well.
      struct stat st {};
      const bool known = ::lstat(item.path.c_str(), &st) == 0;
      item.isDir = known && S_ISDIR(st.st_mode);
      item.isLink = known && S_ISLNK(st.st_mode);
    }
    items.push_back(std::move(item));
  }
  const int read_errno = errno;
  ::closedir(d);
  if (read_errno != 0) return Fail(ErrnoError("readdirent " + directory, read_errno));
  std::sort(items.begin(), items.end(), [](const pickerItem& a, const pickerItem& b) {
    // Links have isDir false and are sorted among the files. Names compare by byte, so "B.txt"
    // comes before "a.txt".
    if (a.isDir != b.isDir) return a.isDir;
    return a.name < b.name;
  });
  return items;
}

}  // namespace vesko::explore
