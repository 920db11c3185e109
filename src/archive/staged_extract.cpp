#include "archive/staged_extract.h"

#include <fcntl.h>
#include <isa-l/igzip_lib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unordered_set>
#include <utility>

#include "archive/crc32.h"
#include "archive/extract.h"
#include "archive/extract_destination.h"
#include "archive/extract_open.h"
#include "archive/extract_zip.h"
#include "archive/paths.h"
#include "archive/zip_format.h"
#include "base/fd.h"

namespace vesko::archive {
namespace {

using extraction::CentralDirectory;
using extraction::Destination;
using extraction::FindCentralDirectory;
using extraction::IsDirectoryEntry;
using extraction::LastDir;
using extraction::LinkInTheWay;
using extraction::Place;
using extraction::PlaceOf;
using extraction::SparseFileWriter;
using extraction::ZipArchive;
using extraction::ZipError;

constexpr char kStagePrefix[] = ".vesko-stage-";
constexpr size_t kLocalHeaderSize = 30;
constexpr size_t kCentralHeaderSize = 46;
constexpr uint16_t kFlagEncrypted = 1 << 0;
constexpr uint16_t kFlagDescriptor = 1 << 3;
constexpr uint16_t kMethodStore = 0;
constexpr uint16_t kMethodDeflate = 8;
constexpr uint32_t kMax32 = 0xffffffff;
// The longest data descriptor (signature, CRC-32, two 64-bit sizes) and the next signature.
constexpr size_t kDescriptorLookahead = 4 + 4 + 8 + 8 + 4;
// Inflated bytes on their way to the staged files: a block each, a few at once.
constexpr size_t kInflateOut = 1024 * 1024;
constexpr size_t kFileBlocks = 4;
constexpr size_t kMostSteps = 512;
// The hand-over from the download: Write waits only while all of these are queued.
constexpr size_t kBlockSize = 1024 * 1024;
constexpr size_t kBlocks = 8;
// Entries staged at most: their records, and the central directory read to check them, stay
// small beside libzip's own (about 330 bytes an entry); Extract takes the rest.
constexpr size_t kMostStaged = 16384;

// One central-directory record, with its ZIP64 fields applied.
struct CentralEntry {
  uint64_t offset = 0;
  std::string name;
  uint16_t flags = 0;
  uint16_t method = 0;
  uint32_t crc = 0;
  uint64_t compressed = 0;
  uint64_t size = 0;
};

// Reads a file front to back through one buffer.
class SeqReader {
 public:
  SeqReader(const File& file, uint64_t at, uint64_t end) : file_(file), at_(at), end_(end) {}
  bool Read(std::byte* to, size_t n) {
    while (n > 0) {
      if (pos_ == len_) {
        const uint64_t left = end_ - at_;
        if (left == 0) return false;
        const size_t want = static_cast<size_t>(std::min<uint64_t>(left, sizeof buf_));
        auto got = file_.ReadAt({buf_, want}, at_);
        if (!got || *got == 0) return false;
        at_ += *got;
        len_ = *got;
        pos_ = 0;
      }
      const size_t take = std::min(n, len_ - pos_);
      std::memcpy(to, buf_ + pos_, take);
      pos_ += take;
      to += take;
      n -= take;
    }
    return true;
  }

 private:
  const File& file_;
  uint64_t at_, end_;
  std::byte buf_[64 * 1024];
  size_t len_ = 0, pos_ = 0;
};

// The first most entries of the central directory that the end record at the very end of
// the file names (ZIP64 included), and in total the count it declares; nullopt when they
// cannot be read.
std::optional<std::vector<CentralEntry>> readCentral(const std::string& path, uint64_t most,
                                                     uint64_t& total) {
  auto file = File::Open(path);
  if (!file) return std::nullopt;
  auto size = file->Size();
  if (!size) return std::nullopt;
  const std::optional<CentralDirectory> cd = FindCentralDirectory(file->fd(), *size);
  if (!cd) return std::nullopt;
  total = cd->count;
  std::vector<CentralEntry> out;
  SeqReader in(*file, cd->offset, cd->offset + cd->size);
  for (uint64_t i = 0; i < std::min(cd->count, most); ++i) {
    std::byte h[kCentralHeaderSize];
    if (!in.Read(h, sizeof h) || LoadLE(h, 4) != kCentralHeaderSig) return std::nullopt;
    CentralEntry e;
    e.flags = static_cast<uint16_t>(LoadLE(h + 8, 2));
    e.method = static_cast<uint16_t>(LoadLE(h + 10, 2));
    e.crc = static_cast<uint32_t>(LoadLE(h + 16, 4));
    e.compressed = LoadLE(h + 20, 4);
    e.size = LoadLE(h + 24, 4);
    e.offset = LoadLE(h + 42, 4);
    const size_t name_len = static_cast<size_t>(LoadLE(h + 28, 2));
    const size_t extra_len = static_cast<size_t>(LoadLE(h + 30, 2));
    const size_t comment_len = static_cast<size_t>(LoadLE(h + 32, 2));
    e.name.resize(name_len);
    std::vector<std::byte> rest(extra_len + comment_len);
    if (!in.Read(reinterpret_cast<std::byte*>(e.name.data()), name_len) ||
        !in.Read(rest.data(), rest.size())) {
      return std::nullopt;
    }
    // The ZIP64 extra field holds the fields whose classic slot is full, in this order.
    for (size_t at = 0; at + 4 <= extra_len;) {
      const uint64_t id = LoadLE(rest.data() + at, 2);
      const size_t len = static_cast<size_t>(LoadLE(rest.data() + at + 2, 2));
      if (at + 4 + len > extra_len) return std::nullopt;
      if (id == 0x0001) {
        const std::byte* f = rest.data() + at + 4;
        size_t left = len;
        for (uint64_t* field : {&e.size, &e.compressed, &e.offset}) {
          if (*field != kMax32) continue;
          if (left < 8) return std::nullopt;
          *field = LoadLE(f, 8);
          f += 8;
          left -= 8;
        }
      }
      at += 4 + len;
    }
    out.push_back(std::move(e));
  }
  return out;
}

// Whether libzip, which Extract reads with, sees as many entries as the directory declares
// (total) and the same ones as those read here.
bool libzipAgrees(zip_t* za, const std::vector<CentralEntry>& central, uint64_t total) {
  if (zip_get_num_entries(za, 0) != static_cast<zip_int64_t>(total)) return false;
  for (size_t i = 0; i < central.size(); ++i) {
    const char* raw = zip_get_name(za, i, ZIP_FL_ENC_RAW);
    if (raw == nullptr || central[i].name != raw) return false;
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(za, i, 0, &st) != 0) return false;
    constexpr zip_uint64_t kNeeded = ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_CRC |
                                     ZIP_STAT_COMP_METHOD;
    if ((st.valid & kNeeded) != kNeeded || st.size != central[i].size ||
        st.comp_size != central[i].compressed || st.crc != central[i].crc ||
        st.comp_method != central[i].method) {
      return false;
    }
  }
  return true;
}

bool agrees(const CentralEntry& c, const StagedEntry& s) {
  return c.offset == s.offset && c.name == s.name && c.flags == s.flags && c.method == s.method &&
         c.crc == s.crc && c.compressed == s.compressed && c.size == s.size && s.own_crc == s.crc &&
         s.own_compressed == s.compressed && s.own_size == s.size;
}

}  // namespace

// The stream, one state at a time; runs on the staging thread only.
struct StagedExtract::Parser {
  enum class State { kHeader, kData, kDescriptor, kDone };

  State state = State::kHeader;
  std::vector<std::byte> hold;  // bytes of a header or descriptor gathered so far
  uint64_t offset = 0;          // of the next byte in the archive
  uint64_t room = 0;            // bytes the staging may still take
  Fd stage_dir;
  std::string stage_path;
  std::unique_ptr<inflate_state> inflate = std::make_unique<inflate_state>();
  uint64_t stored_left = 0;

  // The staged files are made, written and closed on files' thread, so that inflating and
  // writing overlap. The steps for one block of inflated bytes go over together, so a
  // block holds many small entries and a small entry costs no hand-over of its own.
  struct Out {
    File file;
    std::unique_ptr<SparseFileWriter> sparse;
  };
  struct Step {
    enum Kind { kOpen, kWrite, kClose } kind;
    std::shared_ptr<Out> out;
    size_t index = 0;      // kOpen: the entry's number
    size_t at = 0, n = 0;  // kWrite: the bytes in the block
  };
  std::shared_ptr<Out> current;
  WriteBehind files{kInflateOut, kFileBlocks};
  std::span<std::byte> block;  // from files.Next, not yet handed over
  size_t used = 0;
  std::vector<Step> steps;

  // Moves bytes from in to hold until it has need of them; false while short.
  bool gather(size_t need, std::span<const std::byte>& in) {
    if (hold.size() < need) {
      const size_t take = std::min(need - hold.size(), in.size());
      hold.insert(hold.end(), in.begin(), in.begin() + static_cast<std::ptrdiff_t>(take));
      in = in.subspan(take);
      offset += take;
    }
    return hold.size() >= need;
  }

  // Hands the current block and its steps to files' thread.
  void HandOver() {
    if (block.empty()) return;
    files.Submit(used,
                 [steps = std::move(steps), dir = stage_dir.get(),
                  path = stage_path](std::span<const std::byte> data) -> Status {
                   for (const Step& step : steps) {
                     Out& out = *step.out;
                     switch (step.kind) {
                       case Step::kOpen: {
                         const std::string name = std::to_string(step.index);
                         const int fd = ::openat(dir, name.c_str(),
                                                 O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
                         if (fd < 0) return Fail(ErrnoError("open " + path + "/" + name, errno));
                         out.file = File(fd, path + "/" + name);
                         out.sparse = std::make_unique<SparseFileWriter>(out.file);
                         break;
                       }
                       case Step::kWrite:
                         VESKO_RETURN_IF_ERROR(out.sparse->Write(data.subspan(step.at, step.n)));
                         break;
                       case Step::kClose:
                         VESKO_RETURN_IF_ERROR(out.sparse->Finish());
                         out.sparse.reset();
                         VESKO_RETURN_IF_ERROR(out.file.Close());
                         break;
                     }
                   }
                   return {};
                 });
    steps.clear();
    block = {};
    used = 0;
  }

  // Room for the next inflated bytes: the rest of the current block, or a new one. Empty
  // once a step on files' thread failed.
  std::span<std::byte> Room() {
    if (!block.empty() && used == block.size()) HandOver();
    if (block.empty()) {
      auto next = files.Next();
      if (!next) return {};
      block = *next;
    }
    return block.subspan(used);
  }

  bool BeginFile(size_t index) {
    if (Room().empty()) return false;
    current = std::make_shared<Out>();
    steps.push_back({Step::kOpen, current, index});
    return true;
  }

  // The first n bytes of Room() belong to the current entry; false when the staging may
  // not take them.
  bool Put(StagedEntry& e, size_t n) {
    if (n == 0) return true;
    if (n > room) return false;
    room -= n;
    e.own_size += n;
    if (e.method == kMethodStore) e.own_crc = Crc32(e.own_crc, block.subspan(used, n));
    steps.push_back({Step::kWrite, current, 0, used, n});
    used += n;
    return true;
  }

  bool EndFile() {
    if (Room().empty()) return false;
    steps.push_back({Step::kClose, std::move(current)});
    if (steps.size() >= kMostSteps) HandOver();
    return true;
  }
};

std::unique_ptr<StagedExtract> StagedExtract::Start(const std::string& destination) {
  auto abs = AbsPath(destination);
  if (!abs) return nullptr;
  struct stat st;
  if (::stat(abs->c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return nullptr;
  auto room = RoomOf(*abs);
  if (!room) return nullptr;
  auto stage = TempFolder::Create(*abs, kStagePrefix);
  if (!stage) return nullptr;
  return std::unique_ptr<StagedExtract>(
      new StagedExtract(std::move(*abs), std::move(*stage), room->free));
}

StagedExtract::StagedExtract(std::string abs_dest, TempFolder stage, uint64_t room)
    : abs_dest_(std::move(abs_dest)), stage_(std::move(stage)), parser_(std::make_unique<Parser>()),
      behind_(kBlockSize, kBlocks) {
  parser_->room = room;
  parser_->stage_path = stage_.path();
  parser_->stage_dir = Fd(::open(stage_.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!parser_->stage_dir.is_open()) DropStaging();
}

StagedExtract::~StagedExtract() { (void)behind_.Flush(); }

Result<size_t> StagedExtract::Write(std::span<const std::byte> data) {
  const size_t given = data.size();
  while (!data.empty() && !fell_behind_) {
    if (block_.empty()) {
      // A stager that falls behind stops rather than hold up the download: what it has not
      // reached is extracted once the archive is checked, on every core.
      if (behind_.Busy()) {
        fell_behind_ = true;
        break;
      }
      auto next = behind_.Next();
      if (!next) break;  // never: the jobs below never fail
      block_ = *next;
      used_ = 0;
    }
    const size_t n = std::min(block_.size() - used_, data.size());
    std::memcpy(block_.data() + used_, data.data(), n);
    used_ += n;
    data = data.subspan(n);
    if (used_ == block_.size()) SubmitBlock();
  }
  return given;
}

void StagedExtract::SubmitBlock() {
  behind_.Submit(used_, [this](std::span<const std::byte> bytes) -> Status {
    Consume(bytes);
    return {};
  });
  block_ = {};
  used_ = 0;
}

bool StagedExtract::Finish() {
  if (!block_.empty() && !fell_behind_) SubmitBlock();
  (void)behind_.Flush();
  // Every staged file written and closed, or the first failure among them.
  if (!gave_up_) parser_->HandOver();
  const bool written = static_cast<bool>(parser_->files.Flush());
  using State = Parser::State;
  complete_ = parser_->state == State::kDone;
  const bool stopped = (fell_behind_ || capped_) && !complete_;
  // An entry whose bytes or descriptor were still to come is left to Extract.
  if (stopped && parser_->state != State::kHeader && !entries_.empty()) entries_.pop_back();
  if (!gave_up_ && (!written || (!complete_ && !stopped))) DropStaging();
  return !gave_up_;
}

void StagedExtract::GiveUp() {
  (void)behind_.Flush();
  DropStaging();
}

void StagedExtract::DropStaging() {
  if (gave_up_) return;
  gave_up_ = true;
  // Nothing may still be written into the folder while it goes.
  (void)parser_->files.Flush();
  parser_->steps.clear();
  parser_->block = {};
  parser_->current.reset();
  parser_->stage_dir = Fd();
  parser_->hold = {};
  stage_.Remove();
}

void StagedExtract::Consume(std::span<const std::byte> in) {
  Parser& p = *parser_;
  using State = Parser::State;
  while (!gave_up_ && !capped_ && !in.empty()) {
    switch (p.state) {
      case State::kDone: return;

      case State::kHeader: {
        if (!p.gather(4, in)) return;
        const uint64_t sig = LoadLE(p.hold.data(), 4);
        if (sig == kCentralHeaderSig) {
          p.state = State::kDone;
          p.hold = {};
          return;
        }
        if (sig != kLocalHeaderSig) return DropStaging();
        if (entries_.size() == kMostStaged) {
          capped_ = true;
          return;
        }
        if (!p.gather(kLocalHeaderSize, in)) return;
        const std::byte* h = p.hold.data();
        const size_t name_len = static_cast<size_t>(LoadLE(h + 26, 2));
        const size_t extra_len = static_cast<size_t>(LoadLE(h + 28, 2));
        if (!p.gather(kLocalHeaderSize + name_len + extra_len, in)) return;
        h = p.hold.data();
        StagedEntry e;
        e.offset = p.offset - p.hold.size();
        e.flags = static_cast<uint16_t>(LoadLE(h + 6, 2));
        e.method = static_cast<uint16_t>(LoadLE(h + 8, 2));
        e.name.assign(reinterpret_cast<const char*>(h + kLocalHeaderSize), name_len);
        const bool descriptor = (e.flags & kFlagDescriptor) != 0;
        if ((e.flags & kFlagEncrypted) != 0) return DropStaging();
        if (e.method != kMethodStore && e.method != kMethodDeflate) return DropStaging();
        if (e.method == kMethodStore && descriptor) return DropStaging();
        if (!descriptor) {
          e.crc = static_cast<uint32_t>(LoadLE(h + 14, 4));
          e.compressed = LoadLE(h + 18, 4);
          e.size = LoadLE(h + 22, 4);
          if (e.compressed == kMax32 || e.size == kMax32) return DropStaging();
        }
        p.hold.clear();
        if (!p.BeginFile(entries_.size())) return DropStaging();
        if (e.method == kMethodDeflate) {
          isal_inflate_init(p.inflate.get());
          p.inflate->crc_flag = ISAL_GZIP_NO_HDR;  // raw deflate; CRC-32 of the output kept
        } else {
          p.stored_left = e.compressed;
        }
        entries_.push_back(std::move(e));
        p.state = State::kData;
        break;
      }

      case State::kData: {
        StagedEntry& e = entries_.back();
        if (e.method == kMethodStore) {
          const std::span<std::byte> to = p.Room();
          if (to.empty()) return DropStaging();
          const size_t n = static_cast<size_t>(
              std::min<uint64_t>(p.stored_left, std::min(in.size(), to.size())));
          std::memcpy(to.data(), in.data(), n);
          if (!p.Put(e, n)) return DropStaging();
          e.own_compressed += n;
          p.stored_left -= n;
          p.offset += n;
          in = in.subspan(n);
        } else {
          inflate_state& st = *p.inflate;
          st.next_in = reinterpret_cast<uint8_t*>(const_cast<std::byte*>(in.data()));
          st.avail_in = static_cast<uint32_t>(std::min<size_t>(in.size(), UINT32_MAX));
          const uint32_t given = st.avail_in;
          for (;;) {
            const std::span<std::byte> to = p.Room();
            if (to.empty()) return DropStaging();
            const uint32_t avail_before = st.avail_in;
            st.next_out = reinterpret_cast<uint8_t*>(to.data());
            st.avail_out = static_cast<uint32_t>(to.size());
            if (isal_inflate(&st) < 0) return DropStaging();
            const size_t produced = to.size() - st.avail_out;
            if (!p.Put(e, produced)) return DropStaging();
            if (st.block_state == ISAL_BLOCK_FINISH) break;
            if (st.avail_in == 0 && produced < to.size()) break;
            if (produced == 0 && st.avail_in == avail_before) return DropStaging();
          }
          const size_t used = given - st.avail_in;
          e.own_compressed += used;
          p.offset += used;
          in = in.subspan(used);
          if (st.block_state != ISAL_BLOCK_FINISH) break;
          e.own_crc = st.crc;
          // The inflater reads ahead: whole bytes still in its bit buffer follow the stream
          // and are the next record's first bytes.
          const auto ahead = static_cast<size_t>(st.read_in_length / 8);
          const uint64_t bits = st.read_in >> (st.read_in_length % 8);
          for (size_t i = 0; i < ahead; ++i)
            p.hold.push_back(static_cast<std::byte>(bits >> (8 * i)));
          e.own_compressed -= ahead;
        }
        const bool ended = e.method == kMethodStore ? p.stored_left == 0
                                                    : p.inflate->block_state == ISAL_BLOCK_FINISH;
        if (!ended) break;
        if (!p.EndFile()) return DropStaging();
        if ((e.flags & kFlagDescriptor) != 0) {
          p.state = State::kDescriptor;
        } else {
          if (e.own_compressed != e.compressed) return DropStaging();
          p.state = State::kHeader;
        }
        break;
      }

      case State::kDescriptor: {
        if (!p.gather(kDescriptorLookahead, in)) return;
        StagedEntry& e = entries_.back();
        const std::byte* d = p.hold.data();
        // With or without its signature, with 32- or 64-bit sizes: the form whose fields are
        // what was inflated and which the next record's signature follows.
        struct Form {
          size_t sig, width;
        };
        size_t taken = 0;
        for (const Form f : {Form{4, 4}, Form{4, 8}, Form{0, 4}, Form{0, 8}}) {
          if (f.sig != 0 && LoadLE(d, 4) != kDataDescriptorSig) continue;
          const std::byte* q = d + f.sig;
          const size_t len = f.sig + 4 + 2 * f.width;
          const uint64_t next = LoadLE(d + len, 4);
          if (next != kLocalHeaderSig && next != kCentralHeaderSig) continue;
          const uint32_t crc = static_cast<uint32_t>(LoadLE(q, 4));
          const uint64_t compressed = LoadLE(q + 4, static_cast<int>(f.width));
          const uint64_t size = LoadLE(q + 4 + f.width, static_cast<int>(f.width));
          if (crc != e.own_crc || compressed != e.own_compressed || size != e.own_size) continue;
          e.crc = crc;
          e.compressed = compressed;
          e.size = size;
          taken = len;
          break;
        }
        if (taken == 0) return DropStaging();
        p.hold.erase(p.hold.begin(), p.hold.begin() + static_cast<std::ptrdiff_t>(taken));
        p.state = State::kHeader;
        break;
      }
    }
  }
}

Result<std::optional<std::vector<std::string>>> StagedExtract::Commit(
    const std::string& archive_path) {
  using Outcome = std::optional<std::vector<std::string>>;
  if (gave_up_) return Outcome();
  // Whatever happens here, the staging goes with this call.
  struct Drop {
    TempFolder& stage;
    ~Drop() { stage.Remove(); }
  } drop{stage_};
  if (entries_.empty()) return Outcome();

  auto opened = extraction::OpenArchive(archive_path);
  if (!opened) return Outcome();
  ZipArchive za = std::move(*opened);
  uint64_t total = 0;
  const auto central = readCentral(archive_path, entries_.size(), total);
  if (!central || central->size() != entries_.size() || !libzipAgrees(za.get(), *central, total) ||
      (complete_ && total != entries_.size())) {
    return Outcome();
  }
  const std::string stage_name = stage_.path().substr(stage_.path().rfind('/') + 1);
  Destination dest(abs_dest_);
  for (size_t i = 0; i < entries_.size(); ++i) {
    if (!agrees((*central)[i], entries_[i])) return Outcome();
    // An entry aimed at the staging folder itself would go with it.
    auto rel = dest.Resolve(entries_[i].name);
    if (rel && TopLevelName(*rel) == stage_name) return Outcome();
  }

  const Fd stage_dir(::open(stage_.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!stage_dir.is_open()) return Outcome();
  std::vector<std::string> tops;
  std::unordered_set<std::string> seen;
  LastDir last_dir;
  auto make_dirs = [&](std::string_view name, std::string_view rel) -> Status {
    VESKO_ASSIGN_OR_RETURN(bool inside_dest, dest.MkdirAll(rel));
    if (!inside_dest) return Fail(LinkInTheWay(name, dest.FirstLink(rel)));
    return {};
  };
  for (size_t i = 0; i < entries_.size(); ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    const char* raw = zip_get_name(za.get(), index, ZIP_FL_ENC_RAW);
    if (raw == nullptr) return Fail(ZipError(zip_get_error(za.get())));
    const std::string name = raw;
    VESKO_ASSIGN_OR_RETURN(const std::string rel_path, dest.Resolve(name));
    const std::string_view rel = rel_path;
    if (std::string top = TopLevelName(rel); !top.empty() && seen.insert(top).second) {
      tops.push_back(std::move(top));
    }
    if (IsDirectoryEntry(za.get(), index, name)) {
      VESKO_RETURN_IF_ERROR(make_dirs(name, rel));
      continue;
    }
    const size_t slash = rel.rfind('/');
    VESKO_RETURN_IF_ERROR(make_dirs(
        name, slash == std::string_view::npos ? std::string_view() : rel.substr(0, slash)));
    VESKO_ASSIGN_OR_RETURN(Place p, PlaceOf(name, dest, rel, last_dir));
    // A rename never writes through what stands there: a file, a link or a FIFO is replaced.
    const std::string staged = std::to_string(i);
    if (::renameat(stage_dir.get(), staged.c_str(), p.dir->get(), p.base.c_str()) != 0) {
      const int err = errno;
      if (err == EXDEV) return Outcome();
      return Fail(ErrnoError("rename " + p.abs, err));
    }
  }
  return Outcome(std::move(tops));
}

}  // namespace vesko::archive
