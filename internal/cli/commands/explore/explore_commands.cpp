#include <utility>

#include "internal/cli/commands/explore/explore_model.h"

namespace vesko::explore {
namespace {

// The command's one message: the error, or what success makes.
template <class F>
tui::Cmd command(F work) {
  return tui::Cmd(std::function<tui::Msg()>(std::move(work)));
}

tui::Msg fromStatus(const Status& s, actionMsg success) {
  if (!s) return exploreErrMsg{s.error()};
  return success;
}

}  // namespace

tui::Cmd loadGroupsCmd(std::shared_ptr<const exploreContext> ctx, std::string token) {
  return command([ctx, token]() -> tui::Msg {
    auto groups = fetchMyGroups(*ctx->client, token);
    if (!groups) return exploreErrMsg{groups.error()};
    return groupsMsg{std::move(*groups)};
  });
}

tui::Cmd loadFolderCmd(std::shared_ptr<const exploreContext> ctx, std::string token, std::string group_id,
                       std::string folder_id) {
  return command([ctx, token, group_id, folder_id]() -> tui::Msg {
    auto listing = fetchExplore(*ctx->client, token, group_id, folder_id);
    if (!listing) return exploreErrMsg{listing.error()};
    return folderMsg{folder_id, std::move(listing->folders), std::move(listing->files)};
  });
}

tui::Cmd mkdirCmd(std::shared_ptr<const exploreContext> ctx, std::string token, std::string group_id,
                  std::string parent_id, std::string name) {
  return command([ctx, token, group_id, parent_id, name]() -> tui::Msg {
    return fromStatus(createGroupFolder(*ctx->client, token, group_id, parent_id, name),
                      actionMsg{"Folder created", true, parent_id});
  });
}

tui::Cmd rmdirCmd(std::shared_ptr<const exploreContext> ctx, std::string token, std::string group_id,
                  std::string folder_id, std::string parent_id) {
  return command([ctx, token, group_id, folder_id, parent_id]() -> tui::Msg {
    return fromStatus(deleteGroupFolder(*ctx->client, token, group_id, folder_id),
                      actionMsg{"Folder deleted", true, parent_id});
  });
}

tui::Cmd rmfileCmd(std::shared_ptr<const exploreContext> ctx, std::string token, std::string group_id,
                   std::string upload_id, std::string parent_id) {
  return command([ctx, token, group_id, upload_id, parent_id]() -> tui::Msg {
    return fromStatus(deleteGroupUpload(*ctx->client, token, group_id, upload_id),
                      actionMsg{"File deleted", true, parent_id});
  });
}

tui::Cmd downloadCmd(std::shared_ptr<const exploreContext> ctx, std::string token, std::string code) {
  return command([ctx, token, code]() -> tui::Msg {
    auto got = downloadGroupFile(*ctx->client, token, code, ctx->temp_dir);
    if (!got) return exploreErrMsg{got.error()};
    return actionMsg{"Downloaded " + *got, false, ""};
  });
}

tui::Cmd uploadCmd(std::shared_ptr<const exploreContext> ctx, std::string token, std::string group_id,
                   std::string folder_id, std::vector<std::string> paths) {
  return command([ctx, token, group_id, folder_id, paths]() -> tui::Msg {
    return fromStatus(uploadToGroupFolder(*ctx->client, token, group_id, folder_id, paths, ctx->temp_dir),
                      actionMsg{"Uploaded", true, folder_id});
  });
}

}  // namespace vesko::explore
