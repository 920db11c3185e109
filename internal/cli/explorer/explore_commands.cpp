#include <filesystem>
#include <system_error>
#include <utility>

#include "internal/cli/explorer/explore_model.h"

namespace vesko::explore {
namespace {

// The command's one message: the error, or what success makes.
template <class F>
Cmd command(F work) {
  return Cmd(std::function<Msg()>(std::move(work)));
}

Msg fromStatus(const Status& s, ActionMsg success) {
  if (!s) return ErrorMsg{s.error(), success.scope};
  return success;
}

}  // namespace

Cmd LoadGroupsCmd(std::shared_ptr<const Context> ctx, std::string token) {
  return command([ctx, token]() -> Msg {
    auto groups = fetchMyGroups(*ctx->client, token);
    if (!groups) return ErrorMsg{groups.error(), std::nullopt};
    return GroupsMsg{std::move(*groups)};
  });
}

Cmd LoadFolderCmd(std::shared_ptr<const Context> ctx, std::string token, Scope scope, std::string folder_id) {
  return command([ctx, token, scope, folder_id]() -> Msg {
    auto listing = fetchExplore(*ctx->client, token, scope.group_id, folder_id);
    if (!listing) return ErrorMsg{listing.error(), scope};
    return FolderMsg{folder_id, std::move(listing->folders), std::move(listing->files), scope};
  });
}

Cmd MkdirCmd(std::shared_ptr<const Context> ctx, std::string token, Scope scope, std::string parent_id,
             std::string name) {
  return command([ctx, token, scope, parent_id, name]() -> Msg {
    return fromStatus(createGroupFolder(*ctx->client, token, scope.group_id, parent_id, name),
                      ActionMsg{"Folder created", true, parent_id, scope});
  });
}

Cmd RmdirCmd(std::shared_ptr<const Context> ctx, std::string token, Scope scope, std::string folder_id,
             std::string parent_id) {
  return command([ctx, token, scope, folder_id, parent_id]() -> Msg {
    return fromStatus(deleteGroupFolder(*ctx->client, token, scope.group_id, folder_id),
                      ActionMsg{"Folder deleted", true, parent_id, scope});
  });
}

Cmd RmfileCmd(std::shared_ptr<const Context> ctx, std::string token, Scope scope, std::string upload_id,
              std::string parent_id) {
  return command([ctx, token, scope, upload_id, parent_id]() -> Msg {
    return fromStatus(deleteGroupUpload(*ctx->client, token, scope.group_id, upload_id),
                      ActionMsg{"File deleted", true, parent_id, scope});
  });
}

Cmd DownloadCmd(std::shared_ptr<const Context> ctx, std::string token, Scope scope, std::string code) {
  return command([ctx, token, scope, code]() -> Msg {
    auto got = downloadGroupFile(*ctx->client, token, code, ctx->temp_dir);
    if (!got) return ErrorMsg{got.error(), scope};
    return ActionMsg{"Downloaded " + *got, false, "", scope};
  });
}

Cmd UploadCmd(std::shared_ptr<const Context> ctx, std::string token, Scope scope, std::string folder_id,
              std::vector<std::string> paths) {
  return command([ctx, token, scope, folder_id, paths]() -> Msg {
    return fromStatus(
        uploadToGroupFolder(*ctx->client, token, scope.group_id, folder_id, paths, ctx->temp_dir),
        ActionMsg{"Uploaded", true, folder_id, scope});
  });
}

Cmd OpenPickerCmd(Scope scope, uint64_t request, std::string target) {
  return command([scope, request, target]() -> Msg {
    std::error_code ec;
    std::filesystem::path cwd = std::filesystem::current_path(ec);
    if (ec) {
      return PickerMsg{scope, request, target, "", Fail(ErrnoError("cannot read the working directory", ec.value()))};
    }
    return PickerMsg{scope, request, target, cwd.string(), LoadPicker(cwd.string())};
  });
}

Cmd ListPickerCmd(Scope scope, uint64_t request, std::string dir) {
  return command([scope, request, dir]() -> Msg { return PickerMsg{scope, request, std::nullopt, dir, LoadPicker(dir)}; });
}

}  // namespace vesko::explore
