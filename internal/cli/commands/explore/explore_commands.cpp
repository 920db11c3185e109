/*
 * Turns the explorer's service calls into commands for the UI loop. Building one sends nothing:
 * the request is made when its closure runs, and the closure returns one message holding either
 * the result or the error. Closures copy their arguments and share the context by pointer, so none
 * of them reads the model while it works.
 */
#include <utility>

#include "internal/cli/commands/explore/explore_model.h"

namespace vesko::explore {
namespace {

// The command's one message: the error, or what success makes.
template <class F>
tui::Cmd command(F work) {
  // std::function needs a copyable callable, so a closure passed here cannot capture a move-only
  // value.
  return tui::Cmd(std::function<tui::Msg()>(std::move(work)));
}

// The success message is built before the outcome is known; on failure only its scope is used, so
// the error names the same visit.
tui::Msg fromStatus(const Status& s, actionMsg success) {
  if (!s) return exploreErrMsg{s.error(), success.scope};
  return success;
}

}  // namespace

tui::Cmd loadGroupsCmd(std::shared_ptr<const exploreContext> ctx, std::string token) {
  return command([ctx, token]() -> tui::Msg {
    auto groups = fetchMyGroups(*ctx->service, token);
    if (!groups) return exploreErrMsg{groups.error(), std::nullopt};
    return groupsMsg{std::move(*groups)};
  });
}

tui::Cmd loadFolderCmd(std::shared_ptr<const exploreContext> ctx, std::string token, exploreScope scope,
                       std::string folder_id) {
  return command([ctx, token, scope, folder_id]() -> tui::Msg {
    // Only the group id goes to the service. The generation just travels back: a listing started
    // in generation 3 still says 3 when the model has moved on to 4.
    auto listing = fetchExplore(*ctx->service, scope.groupID, folder_id);
    if (!listing) return exploreErrMsg{listing.error(), scope};
    return folderMsg{folder_id, std::move(listing->folders), std::move(listing->files), scope};
  });
}

tui::Cmd mkdirCmd(std::shared_ptr<const exploreContext> ctx, std::string token, exploreScope scope,
                  std::string parent_id, std::string name) {
  return command([ctx, token, scope, parent_id, name]() -> tui::Msg {
    return fromStatus(createGroupFolder(*ctx->service, scope.groupID, parent_id, name),
                      actionMsg{"Folder created", true, parent_id, scope});
  });
}

tui::Cmd rmdirCmd(std::shared_ptr<const exploreContext> ctx, std::string token, exploreScope scope,
                  std::string folder_id, std::string parent_id) {
  // The reload names the parent, because folder_id no longer exists once this succeeds.
  return command([ctx, token, scope, folder_id, parent_id]() -> tui::Msg {
    return fromStatus(deleteGroupFolder(*ctx->service, scope.groupID, folder_id),
                      actionMsg{"Folder deleted", true, parent_id, scope});
  });
}

tui::Cmd rmfileCmd(std::shared_ptr<const exploreContext> ctx, std::string token, exploreScope scope,
                   std::string upload_id, std::string parent_id) {
  return command([ctx, token, scope, upload_id, parent_id]() -> tui::Msg {
    return fromStatus(deleteGroupUpload(*ctx->service, scope.groupID, upload_id),
                      actionMsg{"File deleted", true, parent_id, scope});
  });
}

tui::Cmd downloadCmd(std::shared_ptr<const exploreContext> ctx, std::string token, exploreScope scope,
                     std::string code) {
  return command([ctx, token, scope, code]() -> tui::Msg {
    auto got = downloadGroupFile(*ctx->service, code, ctx->temp_dir);
    if (!got) return exploreErrMsg{got.error(), scope};
    // A download leaves the group's tree unchanged, hence no reload; the empty folder id does not
    // stand for the root here.
    return actionMsg{"Downloaded " + *got, false, "", scope};
  });
}

tui::Cmd uploadCmd(std::shared_ptr<const exploreContext> ctx, std::string token, exploreScope scope,
                   std::string folder_id, std::vector<std::string> paths) {
  return command([ctx, token, scope, folder_id, paths]() -> tui::Msg {
    return fromStatus(
        uploadToGroupFolder(*ctx->service, scope.groupID, folder_id, paths, ctx->temp_dir),
        actionMsg{"Uploaded", true, folder_id, scope});
  });
}

}  // namespace vesko::explore
