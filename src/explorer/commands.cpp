#include <utility>

#include "explorer/model.h"
#include "service/group_api.h"

namespace vesko::explorer {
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
    auto groups = FetchMyGroups(*ctx->service, token);
    if (!groups) return ErrorMsg{groups.error(), std::nullopt};
    return GroupsMsg{std::move(*groups)};
  });
}

Cmd LoadFolderCmd(std::shared_ptr<const Context> ctx, std::string token, Scope scope,
                  std::string folder_id) {
  return command([ctx, token, scope, folder_id]() -> Msg {
    auto listing = FetchExplore(*ctx->service, scope.group_id, folder_id);
    if (!listing) return ErrorMsg{listing.error(), scope};
    return FolderMsg{folder_id, std::move(listing->folders), std::move(listing->files), scope};
  });
}

Cmd MkdirCmd(std::shared_ptr<const Context> ctx, std::string token, Scope scope,
             std::string parent_id, std::string name) {
  return command([ctx, token, scope, parent_id, name]() -> Msg {
    return fromStatus(service::CreateGroupFolder(*ctx->service, scope.group_id, parent_id, name),
                      ActionMsg{"Folder created", true, parent_id, scope});
  });
}

Cmd RmdirCmd(std::shared_ptr<const Context> ctx, std::string token, Scope scope,
             std::string folder_id, std::string parent_id) {
  return command([ctx, token, scope, folder_id, parent_id]() -> Msg {
    return fromStatus(service::DeleteGroupFolder(*ctx->service, scope.group_id, folder_id),
                      ActionMsg{"Folder deleted", true, parent_id, scope});
  });
}

Cmd RmfileCmd(std::shared_ptr<const Context> ctx, std::string token, Scope scope,
              std::string upload_id, std::string parent_id) {
  return command([ctx, token, scope, upload_id, parent_id]() -> Msg {
    return fromStatus(service::DeleteGroupUpload(*ctx->service, scope.group_id, upload_id),
                      ActionMsg{"File deleted", true, parent_id, scope});
  });
}

Cmd DownloadCmd(std::shared_ptr<const Context> ctx, std::string token, Scope scope,
                std::string code) {
  return command([ctx, token, scope, code]() -> Msg {
    auto got = DownloadGroupFile(*ctx->service, code, ctx->temp_dir, ctx->work_dir);
    if (!got) return ErrorMsg{got.error(), scope};
    return ActionMsg{"Downloaded " + *got, false, "", scope};
  });
}

Cmd UploadCmd(std::shared_ptr<const Context> ctx, std::string token, Scope scope,
              std::string folder_id, std::vector<std::string> paths) {
  return command([ctx, token, scope, folder_id, paths]() -> Msg {
    return fromStatus(UploadToGroupFolder(*ctx->service, scope.group_id, folder_id, paths,
                                          ctx->temp_dir, ctx->default_expiration),
                      ActionMsg{"Uploaded", true, folder_id, scope});
  });
}

Cmd OpenPickerCmd(Scope scope, uint64_t request, std::string target, std::string dir) {
  return command([scope, request, target, dir]() -> Msg {
    return PickerMsg{scope, request, target, dir, LoadPicker(dir)};
  });
}

Cmd ListPickerCmd(Scope scope, uint64_t request, std::string dir) {
  return command([scope, request, dir]() -> Msg {
    return PickerMsg{scope, request, std::nullopt, dir, LoadPicker(dir)};
  });
}

}  // namespace vesko::explorer
