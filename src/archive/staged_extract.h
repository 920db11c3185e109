// Extraction that starts while the archive still streams in: entries are inflated into a
// hidden staging folder in the destination as their bytes arrive, and put in place only
// once the caller has checked the whole archive.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/file.h"
#include "base/io.h"
#include "base/write_behind.h"

namespace vesko::archive {

// One entry as the stream showed it: its local header, its data descriptor (or the local
// header's fields when it has none), and what inflating it gave.
struct StagedEntry {
  uint64_t offset = 0;  // of its local header in the archive
  std::string name;     // as stored
  uint16_t flags = 0;
  uint16_t method = 0;
  uint32_t crc = 0;  // declared
  uint64_t compressed = 0;
  uint64_t size = 0;
  uint32_t own_crc = 0;  // of the bytes staged
  uint64_t own_compressed = 0;
  uint64_t own_size = 0;
};

// Fed the archive's bytes in order (Write, from any one thread at a time), it reads the
// local headers in sequence and inflates each entry into a file named by its number in
// DEST/.vesko-stage-XXXXXX (0700; zero runs left as holes), on a thread of its own behind a
// few fixed buffers. Write never waits: when all of them are still queued the stager has
// fallen behind and takes nothing more; nor does it after its first 16,384 entries. Nothing
// outside the staging folder is touched before Commit.
//
// It gives up (removes the staging folder and stages nothing more) on anything it does not
// handle: an encrypted entry, a method other than stored or deflated, a stored entry with
// a data descriptor, sizes only a ZIP64 local header would give, a damaged stream, bytes
// where the next local header should be, a failed write or more bytes than the destination
// had free at the start. Giving up is never an error: the caller extracts the archive the
// usual way.
class StagedExtract final : public Writer {
 public:
  // Staging in destination, which must exist (nothing is made there otherwise): nullptr
  // when it does not or the staging folder cannot be made.
  static std::unique_ptr<StagedExtract> Start(const std::string& destination);

  ~StagedExtract() override;
  StagedExtract(const StagedExtract&) = delete;
  StagedExtract& operator=(const StagedExtract&) = delete;

  // Takes the next bytes of the archive; never fails (a stager that gave up drops them).
  Result<size_t> Write(std::span<const std::byte> data) override;

  // The archive ended: waits until everything written is staged. True when every entry up
  // to the central directory was staged whole or, when the stager fell behind or reached its
  // most entries, every entry before the one it had reached (complete() tells which: Commit puts
  // those in place for Extract to go on from, see ExtractFrom).
  bool Finish();
  // After Finish: every entry of the archive was staged, not only its first ones.
  bool complete() const { return complete_; }

  // Gives up now, from the caller's side (the archive turned out unusable).
  void GiveUp();

  // After Finish returned true and the caller checked the archive at archive_path (the
  // bytes written): when its central directory agrees with what was staged, entry by entry,
  // puts every staged entry in place as Extract would (same checks, same names returned, same
  // errors, stopping at the first failure with the entries before in place) by renaming its
  // staged file over the target; unless complete(), Extract goes on from entries().size()
  // with the names returned. nullopt when the caller must run Extract instead: nothing was
  // staged, the
  // directory disagrees, cannot be read, or a rename cannot cross file systems (what was
  // placed before is then written again by Extract, with the same bytes). The staging
  // folder is gone when it returns.
  Result<std::optional<std::vector<std::string>>> Commit(const std::string& archive_path);

  // What was staged, in archive order (complete after Finish).
  const std::vector<StagedEntry>& entries() const { return entries_; }

 private:
  struct Parser;
  StagedExtract(std::string abs_dest, TempFolder stage, uint64_t room);

  void Consume(std::span<const std::byte> data);
  void SubmitBlock();
  void DropStaging();

  std::string abs_dest_;
  TempFolder stage_;
  std::unique_ptr<Parser> parser_;
  std::vector<StagedEntry> entries_;
  bool gave_up_ = false;  // read and written on the staging thread until Finish
  bool complete_ = false;
  // The buffer being filled by Write, and whether Write found the stager behind.
  std::span<std::byte> block_;
  size_t used_ = 0;
  bool fell_behind_ = false;
  bool capped_ = false;  // the stager reached its most entries (staging thread until Finish)
  WriteBehind behind_;   // last: its thread stops before the rest goes
};

}  // namespace vesko::archive
