/*
 * Applies one message at a time to a copy of the model: Update visits the variant, the matching
 * Apply changes the copy, and the command it returns starts work whose result comes back as a
 * later message. Keys go to a handler chosen by the screen in place. Commands for a group carry
 * VisitScope(), and results whose scope no longer matches change nothing; generation goes up on
 * entering and on leaving a group, which makes older scopes stale. picker_request does the same
 * for the picker's listings, where the latest request alone counts.
 */
#include <filesystem>
#include <string>

#include "base/strings.h"
#include "explorer/model.h"
#include "style/safe.h"

namespace vesko::explorer {
namespace {

// The status is one line under the help: outside text in it is made safe, line breaks
// included, so it cannot draw lines of its own.
std::string statusText(std::string_view text) {
  return style::SafeText(text, style::LineFeeds::kEscape);
}

// A status line of an error or refusal, drawn in kErrorStyle.
std::string errorStatus(std::string_view text, style::ColorProfile profile) {
  return kErrorStyle.Render(statusText(text), profile);
}

// The parent path of "/" is "/" again, and a bare name such as "." has an empty parent, so both
// return dir unchanged; HandlePicker takes that as nowhere to go.
std::string parentDir(const std::string& dir) {
  std::filesystem::path p(dir);
  std::string parent = p.parent_path().string();
  return parent.empty() ? dir : parent;
}

}  // namespace

Cmd Model::Init() const { return LoadGroupsCmd(context, token); }

std::pair<Model, Cmd> Model::Update(const Msg& msg) const {
  Model next = *this;
  // The copy is captured by reference and changed in place, so *this keeps its values.
  Cmd cmd = std::visit([&next](const auto& m) { return next.Apply(m); }, msg);
  return {std::move(next), std::move(cmd)};
}

Cmd Model::Apply(const tui::WindowSizeMsg& msg) {
  width = msg.width;
  height = msg.height;
  return {};
}

Cmd Model::Apply(const ErrorMsg& msg) {
  // A failure of an earlier visit's command is no news about this one.
  if (!msg.scope || *msg.scope == VisitScope()) status = errorStatus(msg.err.text(), profile);
  return {};
}

Cmd Model::Apply(const ActionMsg& msg) {
  if (msg.scope != VisitScope()) return {};
  // A download's note carries the archive's names, which came from the server.
  status = statusText(msg.note);
  // An empty reload_folder asks for the root listing.
  if (msg.reload) return LoadFolderCmd(context, token, VisitScope(), msg.reload_folder);
  return {};
}

Cmd Model::Apply(const GroupsMsg& msg) {
  groups = msg.groups;
  status = "";
  return {};
}

Cmd Model::Apply(const FolderMsg& msg) {
  if (msg.scope != VisitScope()) return {};
  std::vector<Node> fresh = ChildrenFrom(msg.folders, msg.files);
  status = "";
  // Recorded even when the folder is not found below.
  current_id = msg.folder_id;
  if (!msg.folder_id.empty()) {
    // A folder that vanished from the tree (or a group that was left) drops the listing.
    if (Node* folder = FindNode(roots, msg.folder_id)) {
      // Has to precede the move: the old children are the source of the open flags, and the
      // assignment destroys them.
      PreserveExpansion(fresh, folder->children);
      folder->children = std::move(fresh);
      folder->loaded = true;
      folder->expanded = true;
    }
  } else {
    PreserveExpansion(fresh, roots);
    roots = std::move(fresh);
    // On the tree screen the cursor index and an open name prompt are kept, and Rebuild clamps the
    // index; coming from another screen starts at the top.
    if (!std::holds_alternative<TreeScreen>(screen)) {
      cursor = 0;
      screen = TreeScreen{};
    }
  }
  Rebuild();
  return {};
}

Cmd Model::Apply(const PickerMsg& msg) {
  if (msg.scope != VisitScope() || msg.request != picker_request) return {};
  // A target marks a request to open the picker; without one the listing answers a move inside it.
  if (msg.target) {
    // Opening: only from the tree as it was when "u" was pressed.
    const auto* tree = std::get_if<TreeScreen>(&screen);
    if (tree == nullptr || tree->new_folder) return {};
    if (!msg.items) {
      status = errorStatus(msg.items.error().text(), profile);
      return {};
    }
    screen = PickerScreen{msg.dir, *msg.items, 0, {}, *msg.target};
    return {};
  }
  // Moving: a directory that cannot be listed leaves the picker where it is.
  auto* picker = std::get_if<PickerScreen>(&screen);
  if (picker == nullptr || !msg.items) return {};
  // selected is left alone, so paths marked in several directories go into one upload.
  picker->dir = msg.dir;
  picker->items = *msg.items;
  picker->cursor = 0;
  return {};
}

Cmd Model::Apply(const tui::KeyMsg& msg) {
  if (auto* tree = std::get_if<TreeScreen>(&screen)) {
    // An open prompt takes the key first, so "q" or "x" is typed into the name instead of acting
    // on the tree.
    if (tree->new_folder) return HandleCreating(*tree->new_folder, msg.key);
    return HandleTree(*tree, msg.key);
  }
  if (auto* picker = std::get_if<PickerScreen>(&screen)) return HandlePicker(*picker, msg.key);
  return HandleGroups(msg.key);
}

Cmd Model::HandleGroups(const std::string& key) {
  const int count = static_cast<int>(groups.size());
  if (key == "up" || key == "k") {
    if (group_cursor > 0) --group_cursor;
  } else if (key == "down" || key == "j") {
    if (group_cursor < count - 1) ++group_cursor;
  } else if (key == "enter" || key == "right" || key == "l") {
    if (count == 0 || group_cursor < 0 || group_cursor >= count) return {};
    const Group& g = At(groups, group_cursor);
    group_id = g.id;
    group_name = g.name;
    group_role = g.role;
    // Raised before VisitScope() is read, so the command carries the new visit. The screen stays
    // on the groups until the root listing arrives.
    ++generation;
    status = "Loading...";
    return LoadFolderCmd(context, token, VisitScope(), "");
  } else if (key == "q" || key == "ctrl+c") {
    return Cmd::Quit();
  }
  return {};
}

Cmd Model::HandleTree(TreeScreen& tree, const std::string& key) {
  const int count = static_cast<int>(rows.size());
  if (key == "up" || key == "k") {
    if (cursor > 0) --cursor;
  } else if (key == "down" || key == "j") {
    if (cursor < count - 1) ++cursor;
  } else if (key == "right" || key == "l") {
    return OpenNode();
  } else if (key == "enter") {
    if (count > 0 && At(rows, cursor).is_folder) return OpenNode();
    return DownloadNode();
  } else if (key == "left" || key == "h") {
    if (count == 0) {
      ReturnToGroups();
      return {};
    }
    // A copy, because Rebuild refills rows.
    const Row row = At(rows, cursor);
    Node* node = row.is_folder ? FindNode(roots, row.id) : nullptr;
    if (node != nullptr && node->expanded) {
      node->expanded = false;
      Rebuild();
    } else if (!row.parent_id.empty()) {
      // Placeholder rows and files from ChildrenFrom carry no id, so a non-empty parent_id leads
      // to the folder's own row.
      for (int i = 0; i < count; ++i) {
        if (At(rows, i).id == row.parent_id) {
          cursor = i;
          break;
        }
      }
    } else {
      ReturnToGroups();
    }
  } else if (key == "esc") {
    ReturnToGroups();
  } else if (key == "d") {
    return DownloadNode();
  } else if (key == "n") {
    if (!CanManage()) {
      status = errorStatus("Only a maintainer/owner can create folders", profile);
      return {};
    }
    tree.new_folder = "";
  } else if (key == "u") {
    if (!CanManage()) {
      status = errorStatus("Only a maintainer/owner can upload", profile);
      return {};
    }
    // The picker opens when the working directory's listing arrives.
    // The picker starts where the program was started.
    return OpenPickerCmd(VisitScope(), ++picker_request, TargetFolder(),
                         context ? context->work_dir : ".");
  } else if (key == "x") {
    if (!CanManage()) {
      status = errorStatus("Only a maintainer/owner can delete", profile);
      return {};
    }
    if (count == 0 || At(rows, cursor).placeholder) return {};
    const Row& row = At(rows, cursor);
    status = "Deleting...";
    if (row.is_folder) return RmdirCmd(context, token, VisitScope(), row.id, row.parent_id);
    return RmfileCmd(context, token, VisitScope(), row.upload_id, row.parent_id);
  } else if (key == "q" || key == "ctrl+c") {
    return Cmd::Quit();
  }
  return {};
}

// A loaded folder opens from the nodes at hand, even when it has no children; otherwise it opens
// later, when the listing reaches Apply as a FolderMsg.
Cmd Model::OpenNode() {
  if (rows.empty()) return {};
  const Row& row = At(rows, cursor);
  Node* node = row.is_folder ? FindNode(roots, row.id) : nullptr;
  if (node == nullptr) return {};
  if (node->loaded) {
    node->expanded = true;
    Rebuild();
    return {};
  }
  status = "Loading...";
  return LoadFolderCmd(context, token, VisitScope(), node->id);
}

Cmd Model::DownloadNode() {
  if (rows.empty()) return {};
  const Row& row = At(rows, cursor);
  if (row.placeholder || row.is_folder) return {};
  status = "Downloading...";
  return DownloadCmd(context, token, VisitScope(), row.code);
}

// Replacing screen ends the life of the TreeScreen that HandleTree holds by reference, so callers
// return without touching it again. The group fields stay set and are overwritten on the next
// entry.
void Model::ReturnToGroups() {
  // Whatever the visit left running now belongs to no screen.
  ++generation;
  screen = GroupsScreen{};
  roots.clear();
  rows.clear();
  cursor = 0;
  current_id = "";
  status = "";
}

Cmd Model::HandleCreating(std::string& name_input, const std::string& key) {
  if (key == "esc") {
    screen = TreeScreen{};
  } else if (key == "enter") {
    // Copied out first: name_input lives inside screen, and the next assignment destroys it.
    std::string name = TrimSpace(name_input);
    screen = TreeScreen{};
    if (name.empty()) return {};
    std::string parent = TargetFolder();
    status = "Creating...";
    return MkdirCmd(context, token, VisitScope(), std::move(parent), std::move(name));
  } else if (key == "backspace") {
    // Removes one byte, which is one character here because the branch below accepts single-byte
    // keys alone.
    if (!name_input.empty()) name_input.pop_back();
  } else if (key.size() == 1) {
    name_input += key;
  }
  return {};
}

Cmd Model::HandlePicker(PickerScreen& picker, const std::string& key) {
  const int count = static_cast<int>(picker.items.size());
  if (key == "up" || key == "k") {
    if (picker.cursor > 0) --picker.cursor;
  } else if (key == "down" || key == "j") {
    if (picker.cursor < count - 1) ++picker.cursor;
  } else if (key == "right" || key == "l") {
    // Tests count before At, as an empty directory has no item to read.
    if (count == 0 || !At(picker.items, picker.cursor).is_dir) return {};
    return ListPickerCmd(VisitScope(), ++picker_request, At(picker.items, picker.cursor).path);
  } else if (key == "left" || key == "h") {
    const std::string parent = parentDir(picker.dir);
    if (parent == picker.dir) return {};
    return ListPickerCmd(VisitScope(), ++picker_request, parent);
  } else if (key == " ") {
    if (count == 0) return {};
    // operator[] adds a missing path as false, so the first press marks it; a second leaves the
    // entry in place as false, which is why "enter" filters by value.
    bool& selected = picker.selected[At(picker.items, picker.cursor).path];
    selected = !selected;
  } else if (key == "enter") {
    std::vector<std::string> paths;
    for (const auto& [path, selected] : picker.selected) {
      if (selected) paths.push_back(path);
    }
    if (paths.empty()) return {};
    // Copied, like paths, before the picker it belongs to is replaced.
    const std::string target = picker.target;
    screen = TreeScreen{};
    status = "Uploading...";
    return UploadCmd(context, token, VisitScope(), target, std::move(paths));
  } else if (key == "esc") {
    screen = TreeScreen{};
    status = "";
  } else if (key == "q" || key == "ctrl+c") {
    return Cmd::Quit();
  }
  return {};
}

}  // namespace vesko::explorer
