// --in-place on a bundle: a zip is rewritten from its own layout, each
// member that does not change copied as it is stored, byte for byte, each
// draft world converted as a file is; a tar (compressed or not) is written
// again in its format and compression, members that do not change with
// the same bytes. The new bundle replaces the old whole, as any file is
// replaced. 7z and disc images are not rewritten.
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "bundle/bundle_reader.h"
#include "bundle/zip_layout.h"
#include "files/bundle_work.h"
#include "files/show/text_spool.h"
#include "files/world_file_work.h"
#include "platform/platform.h"

namespace {

using world_file_work::failed;
using world_file_work::failedWith;

// One member's bytes, stored or deflated, as a FileText reads a file; at
// their end, their CRC and size must be the ones the zip's directory
// gives, or the member is damaged (a read error), never passed on anew.
class MemberText {
 public:
  // Puts the shared input at the member's first byte and sets up inflation. A constructor returns
  // no status, so a failed seek or setup leaves `started_` false and the first read() answers -1.
  // The seek happens once: the position belongs to `input`, so nothing else may seek or read there
  // while this object is being read. `member` is held by reference and must outlive it.
  MemberText(platform::Input* input, const bundle::ZipMember& member)
      : input_(input), member_(member), left_(member.compressedSize) {
    stream_.zalloc = Z_NULL;
    stream_.zfree = Z_NULL;
    stream_.opaque = Z_NULL;
    // Negative window bits ask zlib for a raw deflate stream, which is what a zip holds: no zlib
    // header in front and no checksum behind.
    started_ = input_->seek(member.dataOffset, SEEK_SET) == member.dataOffset &&
               (member.method == 0 || inflateInit2(&stream_, -MAX_WBITS) == Z_OK);
    // Remembers that inflateInit2 succeeded, so that the destructor frees zlib's state exactly
    // when there is one. A stored member has none.
    inflating_ = started_ && member.method == 8;
  }
  ~MemberText() {
    if (inflating_) inflateEnd(&stream_);
  }
  MemberText(const MemberText&) = delete;
  MemberText& operator=(const MemberText&) = delete;

  // Counts and sums the text after inflation, which is what the directory's CRC and size describe.
  // The comparison waits for the end, when earlier bytes have already been handed out: a caller
  // that gets -1 must drop what it made from them, and one that stops early gets no check.
  std::ptrdiff_t read(char* buffer, size_t capacity) {
    const std::ptrdiff_t got = readText(buffer, capacity);
    if (got > 0) {
      crc_ = crc32_z(crc_, reinterpret_cast<const Bytef*>(buffer), static_cast<size_t>(got));
      size_ += static_cast<uint64_t>(got);
    } else if (got == 0 && (crc_ != member_.crc || size_ != member_.size)) {
      return -1;
    }
    return got;
  }

 private:
  // Returns as soon as one call to inflate has produced something, so a result may be far shorter
  // than `capacity`. 0 means that the deflate stream has ended.
  std::ptrdiff_t readText(char* buffer, size_t capacity) {
    if (!started_) return -1;
    if (member_.method == 0) return readRaw(buffer, capacity);
    stream_.next_out = reinterpret_cast<Bytef*>(buffer);
    // zlib counts in a uInt, so one call offers it 1 GiB at most. The loop condition repeats the
    // expression to ask whether nothing has been written yet: with 65536 bytes offered and 10
    // produced, avail_out is 65526 and the loop ends.
    stream_.avail_out = static_cast<uInt>(capacity > (1u << 30) ? (1u << 30) : capacity);
    while (stream_.avail_out == static_cast<uInt>(capacity > (1u << 30) ? (1u << 30) : capacity)) {
      if (ended_) return 0;
      if (stream_.avail_in == 0) {
        const std::ptrdiff_t got = readRaw(raw_, sizeof raw_);
        if (got < 0) return -1;
        stream_.next_in = reinterpret_cast<Bytef*>(raw_);
        stream_.avail_in = static_cast<uInt>(got);
        if (got == 0) return -1;  // cut before its deflate stream ended
      }
      const int status = inflate(&stream_, Z_NO_FLUSH);
      if (status == Z_STREAM_END) {
        // The last call may deliver text and reach the end together. The text is returned now, and
        // the flag makes the next call return 0 without touching the finished stream.
        ended_ = true;
      } else if (status != Z_OK) {
        return -1;
      }
    }
    return static_cast<std::ptrdiff_t>(reinterpret_cast<char*>(stream_.next_out) - buffer);
  }

  // Reads stored bytes, never past the member: with 100 left and room for 65536 it asks for 100. 0
  // therefore means that the member is used up.
  std::ptrdiff_t readRaw(char* buffer, size_t capacity) {
    const size_t want = capacity < left_ ? capacity : static_cast<size_t>(left_);
    if (want == 0) return 0;
    const ssize_t got = input_->read(buffer, want);
    // Bytes are still owed here, so an end of file is an error too: the zip is shorter than its
    // directory says.
    if (got <= 0) return -1;
    left_ -= static_cast<uint64_t>(got);
    return got;
  }

  platform::Input* input_;
  const bundle::ZipMember& member_;
  // Compressed bytes of the member not yet read from the input.
  uint64_t left_;
  z_stream stream_{};
  bool started_ = false, inflating_ = false, ended_ = false;
  uLong crc_ = crc32(0, Z_NULL, 0);
  uint64_t size_ = 0;
  char raw_[64 * 1024];
};

// Where a converted member goes: deflated again when it was deflated,
// stored when it was stored, with its CRC and sizes counted.
class MemberSink {
 public:
  // `method` is 0 or 8, as isDraftMember lets no other through. If deflate cannot be set up,
  // `failed_` makes each later write and the finish return false.
  MemberSink(platform::Output* output, uint16_t method) : output_(output), method_(method) {
    if (method_ == 8) {
      deflating_ = deflateInit2(&stream_, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8,
                                Z_DEFAULT_STRATEGY) == Z_OK;
      failed_ = !deflating_;
    }
  }
  ~MemberSink() {
    if (deflating_) deflateEnd(&stream_);
  }
  MemberSink(const MemberSink&) = delete;
  MemberSink& operator=(const MemberSink&) = delete;

  // The CRC and size are taken before compression, the compressed size in put(), since a zip
  // records both sides. For a stored member the two sizes come out equal.
  bool write(const char* bytes, size_t size) {
    if (failed_) return false;
    crc_ = crc32_z(crc_, reinterpret_cast<const Bytef*>(bytes), size);
    size_ += size;
    if (method_ == 0) return put(bytes, size);
    stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes));
    stream_.avail_in = static_cast<uInt>(size);
    return pump(Z_NO_FLUSH);
  }
  // The deflate stream ended; false if a write failed.
  bool finish() { return !failed_ && (method_ == 0 || pump(Z_FINISH)); }
  uint32_t crc() const { return static_cast<uint32_t>(crc_); }
  uint64_t size() const { return size_; }
  uint64_t compressedSize() const { return compressedSize_; }

 private:
  bool put(const char* bytes, size_t size) {
    compressedSize_ += size;
    if (!platform::Output::write(output_, bytes, size)) failed_ = true;
    return !failed_;
  }
  // Runs deflate until it has nothing more to give for this `flush`. Without a flush that means
  // all input taken and room left in `out`; a buffer filled to the brim may hide more output, so
  // it goes round again. With Z_FINISH just Z_STREAM_END counts as done.
  bool pump(int flush) {
    for (;;) {
      char out[64 * 1024];
      stream_.next_out = reinterpret_cast<Bytef*>(out);
      stream_.avail_out = sizeof out;
      const int status = deflate(&stream_, flush);
      // The assignment marks the sink as failed, and its negation returns false.
      if (status == Z_STREAM_ERROR) return !(failed_ = true);
      if (!put(out, sizeof out - stream_.avail_out)) return false;
      if (flush == Z_FINISH ? status == Z_STREAM_END : stream_.avail_in == 0 && stream_.avail_out != 0) {
        return true;
      }
    }
  }

  platform::Output* output_;
  uint16_t method_;
  z_stream stream_{};
  bool deflating_ = false, failed_ = false;
  uLong crc_ = crc32(0, Z_NULL, 0);
  uint64_t size_ = 0, compressedSize_ = 0;
};

// Whether the member is a draft world to convert: a world's name and a
// draft header (behind a byte-order mark, gzip-compressed, or neither). A
// world that cannot be told or written again (encrypted, or compressed by
// another method than deflate), or cannot be read to its header, is said
// in *why: the zip is then not rewritten.
bool isDraftMember(platform::Input* input, const bundle::ZipMember& member, Workspace* space,
                   std::string* why) {
  const size_t slash = member.name.rfind('/');
  const std::string last = slash == std::string::npos ? member.name : member.name.substr(slash + 1);
  // Judged by the last part of the name: `worlds/a.wrl` gives `a.wrl`, while a folder entry such
  // as `worlds/` gives an empty string. This comes before the checks for encryption and method, so
  // that members which are no worlds may be encrypted or packed in any way: they are copied
  // unread.
  if (last.empty() || !isWorldName(last)) return false;
  if (member.encrypted()) {
    *why = member.name + ": encrypted; a zip with an encrypted world is not rewritten in place, "
                         "-o makes a converted copy of the rest";
    return false;
  }
  if (member.method != 0 && member.method != 8) {
    *why = member.name + ": compressed by a method --in-place does not write (method " +
           std::to_string(member.method) + "); -o makes a converted copy";
    return false;
  }
  MemberText text(input, member);
  FileText start(&text, space, vrml_finalize::Start::kMarkBeforeHeader);
  const TextStart header = start.readHeader();
  if (!header.readable) *why = member.name + ": cannot be read from the zip (damaged or cut)";
  return header.readable && header.header == vrml_finalize::Header::kDraft;
}

// Copies the zip's bytes [from, to) into `output` as they are.
std::error_code copyRange(platform::Input* input, platform::Output* output, uint64_t from, uint64_t to) {
  if (input->seek(static_cast<int64_t>(from), SEEK_SET) != static_cast<int64_t>(from)) {
    return input->error();
  }
  char piece[64 * 1024];
  for (uint64_t left = to - from; left > 0;) {
    const ssize_t got = input->read(piece, left < sizeof piece ? left : sizeof piece);
    if (got < 0) return input->error();
    // The range came from a layout read earlier, so an end of file inside it means that the file
    // has shrunk since.
    if (got == 0) return make_error_code(platform::Failure::kChangedFile);
    if (!platform::Output::write(output, piece, static_cast<size_t>(got))) return output->error();
    left -= static_cast<uint64_t>(got);
  }
  return {};
}

struct Rewrite {
  platform::Input* input;
  platform::Output* output;
  Workspace* space;
  // Bytes in the new zip so far, which is also the offset of whatever comes next. put() adds to
  // it; copyRange and MemberSink do not, so their callers add those bytes themselves.
  uint64_t written = 0;
  vrml_finalize::Report report;
  std::string why;  // a failure of the zip's own, not of the system
};

bool put(Rewrite* rewrite, const std::string& bytes) {
  rewrite->written += bytes.size();
  return platform::Output::write(rewrite->output, bytes.data(), bytes.size());
}

// A draft member converted into the new zip; its CRC and sizes in *sink.
std::error_code convertMember(Rewrite* rewrite, const bundle::ZipMember& member, MemberSink* sink) {
  // The header goes out before the conversion, when CRC and sizes are still unknown; they follow
  // the data in the descriptor written below. The output is thus written front to back, with no
  // need to return to the header.
  if (!put(rewrite, bundle::newLocalHeader(member))) return rewrite->output->error();
  MemberText text(rewrite->input, member);
  FileText world(&text, rewrite->space, vrml_finalize::Start::kMarkBeforeHeader);
  const TextStart start = world.readHeader();
  Conversion converted;
  if (start.readable) converted = world.convertInto(TextTarget(sink));
  if (!start.readable || converted.end == ConversionEnd::kReadFailed) {
    rewrite->why = member.name + ": cannot be read from the zip (damaged or cut)";
    return std::make_error_code(std::errc::io_error);
  }
  if (converted.end != ConversionEnd::kConverted || !sink->finish()) {
    const std::error_code error = rewrite->output->error();
    // A failure of deflate itself leaves no error in the output, so a general I/O error stands in:
    // an empty code would read as success to the caller.
    return error ? error : std::make_error_code(std::errc::io_error);
  }
  // The largest 32-bit value, 0xffffffff, is zip64's mark for a size kept elsewhere, so the limit
  // is one below it. It also means that the casts to 32 bits here and in writeZip lose nothing.
  if (sink->size() > 0xfffffffeu || sink->compressedSize() > 0xfffffffeu) {
    rewrite->why = member.name + ": would be 4 GiB or more, which needs zip64";
    return std::make_error_code(std::errc::file_too_large);
  }
  rewrite->written += sink->compressedSize();
  rewrite->report += converted.report;
  const std::string descriptor = bundle::dataDescriptor(sink->crc(), static_cast<uint32_t>(sink->compressedSize()),
                                                        static_cast<uint32_t>(sink->size()));
  return put(rewrite, descriptor) ? std::error_code() : rewrite->output->error();
}

// Writes the new zip: members in their order, the directory, its end.
std::error_code writeZip(Rewrite* rewrite, const bundle::ZipLayout& layout,
                         const std::vector<bool>& drafts) {
  // Whatever lies in front of the first member is kept as it is.
  if (const std::error_code error = copyRange(rewrite->input, rewrite->output, 0, layout.firstOffset)) {
    return error;
  }
  rewrite->written = layout.firstOffset;
  // Central records are built while the members are written, as each needs its member's new
  // offset, but go out after them. They are stored by member index because the directory may list
  // members in another order.
  std::vector<std::string> records(layout.members.size());
  for (size_t at = 0; at < layout.members.size(); ++at) {
    const bundle::ZipMember& member = layout.members[at];
    if (rewrite->written > 0xfffffffeu) return std::make_error_code(std::errc::file_too_large);
    // Once a converted member changes length, all that follow it move: if one that filled bytes 0
    // to 100 now takes 140, the next starts at 140, and its central record must say so even though
    // its own bytes are unchanged.
    const auto offset = static_cast<uint32_t>(rewrite->written);
    if (!drafts[at]) {
      if (const std::error_code error =
              copyRange(rewrite->input, rewrite->output, member.localOffset, member.end)) {
        return error;
      }
      rewrite->written += member.end - member.localOffset;
      records[at] = bundle::movedCentralRecord(member, offset, false, 0, 0, 0);
      continue;
    }
    MemberSink sink(rewrite->output, member.method);
    if (const std::error_code error = convertMember(rewrite, member, &sink)) return error;
    records[at] = bundle::movedCentralRecord(member, offset, true, sink.crc(),
                                             static_cast<uint32_t>(sink.compressedSize()),
                                             static_cast<uint32_t>(sink.size()));
  }
  const uint64_t directory = rewrite->written;
  for (size_t index : layout.directoryOrder) {
    if (!put(rewrite, records[index])) return rewrite->output->error();
  }
  // Checked after the directory is written: its offset and its size are both at most `written`, so
  // one test covers both casts below.
  if (rewrite->written > 0xfffffffeu) return std::make_error_code(std::errc::file_too_large);
  const std::string end = bundle::movedEndRecord(layout, static_cast<uint32_t>(directory),
                                                 static_cast<uint32_t>(rewrite->written - directory));
  return put(rewrite, end) ? std::error_code() : rewrite->output->error();
}

// A tar member's bytes as FileText reads a file.
struct TarMemberText {
  // Reads the member that the reader's last next() stopped at, so it must be used up before next()
  // is called again.
  bundle::Reader* reader;
  std::ptrdiff_t read(char* buffer, size_t capacity) { return reader->read(buffer, capacity); }
};

bool isWorldMember(const bundle::Member& member) {
  const size_t slash = member.name.rfind('/');
  const std::string last = slash == std::string::npos ? member.name : member.name.substr(slash + 1);
  return member.kind == bundle::MemberKind::kFile && !member.encrypted && !last.empty() &&
         isWorldName(last);
}

// The tar's draft worlds, in the order stored; false with *why when the
// tar cannot be read to its end.
bool findTarDrafts(bundle::Reader* reader, Workspace* space, std::vector<bool>* drafts,
                   std::string* why) {
  bundle::Member member;
  for (;;) {
    const bundle::Reader::Next next = reader->next(&member);
    if (next == bundle::Reader::Next::kEnd) return true;
    if (next == bundle::Reader::Next::kDamaged) {
      *why = "damaged bundle: " + reader->error();
      return false;
    }
    bool draft = false;
    if (isWorldMember(member)) {
      TarMemberText text{reader};
      FileText world(&text, space, vrml_finalize::Start::kMarkBeforeHeader);
      const TextStart start = world.readHeader();
      if (!start.readable) {
        *why = member.name + ": cannot be read from its bundle (damaged or cut)";
        return false;
      }
      draft = start.header == vrml_finalize::Header::kDraft;
    }
    // One entry for each member, worlds or not: writeTar pairs members with this list by position
    // alone.
    drafts->push_back(draft);
  }
}

bool writeToOutput(void* output, const char* bytes, size_t size) {
  return platform::Output::write(output, bytes, size);
}

// Spools hold a converted member until its size is known.
struct SpoolSink {
  // A tar header stands before its data and gives the size, so a converted member cannot be
  // streamed out as in a zip.
  TextSpool* spool;
  bool write(const char* bytes, size_t size) {
    spool->append(std::string_view(bytes, size));
    return !spool->failed();
  }
};

// One draft member converted into the new tar.
bool convertTarMember(bundle::TarRewriter* rewriter, Workspace* space, const bundle::Member& member,
                      vrml_finalize::Report* report, std::string* why) {
  TarMemberText text{rewriter};
  FileText world(&text, space, vrml_finalize::Start::kMarkBeforeHeader);
  TextSpool spool;
  SpoolSink sink{&spool};
  const TextStart start = world.readHeader();
  const Conversion converted = start.readable ? world.convertInto(TextTarget(&sink)) : Conversion();
  if (converted.end != ConversionEnd::kConverted) {
    *why = member.name + (converted.end == ConversionEnd::kWriteFailed
                              ? ": its conversion cannot be held: " + platform::errorText(spool.error())
                              : std::string(": cannot be read from its bundle (damaged or cut)"));
    return false;
  }
  *report += converted.report;
  // The member has been read to its end by now; the size announced here must be the number of
  // bytes that copyTo then passes on.
  if (!rewriter->replaceMember(spool.size()) ||
      !spool.copyTo([rewriter](const char* bytes, size_t size) { return rewriter->putBytes(bytes, size); })) {
    *why = rewriter->error().empty() ? platform::errorText(spool.error()) : rewriter->error();
    return false;
  }
  return true;
}

// Writes the new tar from the start of `input`: drafts converted, the rest copied.
bool writeTar(platform::Input* input, platform::Output* output, Workspace* space,
              const std::vector<bool>& drafts, vrml_finalize::Report* report, std::string* why) {
  // The search for drafts has read through the input, so this second pass starts again from the
  // first byte. `*why` must be empty on entry, as the loop below fills it in only if it finds it
  // so.
  if (input->seek(0, SEEK_SET) != 0) {
    *why = platform::errorText(input->error());
    return false;
  }
  BundleSource source(input);
  bundle::TarRewriter rewriter(writeToOutput, output);
  if (!rewriter.open(&source)) {
    *why = rewriter.error();
    return false;
  }
  bundle::Member member;
  for (size_t at = 0;; ++at) {
    const bundle::Reader::Next next = rewriter.next(&member);
    if (next == bundle::Reader::Next::kEnd) break;
    // The order of the tests matters: a damaged entry stops before `member` is used, and a member
    // beyond those counted in the first pass stops before `drafts` is read out of range.
    const bool ok = next == bundle::Reader::Next::kMember && at < drafts.size() &&
                    (drafts[at] ? convertTarMember(&rewriter, space, member, report, why)
                                : rewriter.copyMember());
    if (!ok) {
      if (why->empty()) *why = rewriter.error().empty() ? "changed while it was read" : rewriter.error();
      return false;
    }
  }
  if (!rewriter.finish()) {
    *why = rewriter.error();
    return false;
  }
  return true;
}

// The end of a rewrite: the new bundle, dated as asked, replaces the old.
FileOutcome deliverBundle(platform::Input* input, platform::Output* output, const platform::FileTimes* times,
                          const vrml_finalize::Report& report) {
  // The date is set on the new file before it takes the old one's place, so a failure here leaves
  // the old bundle where it is.
  if (times != nullptr) {
    if (const std::error_code error = output->setTimes(*times)) return failedWith(error);
  }
  // Closes the caller's input: nothing may be read from it after this call.
  input->close();
  if (output->deliver() != platform::OutputStatus::kDone) {
    const std::error_code error = output->error();
    return failedWith(error ? error : std::make_error_code(std::errc::io_error));
  }
  FileOutcome outcome = world_file_work::withVerdict(Verdict::kDraft);
  outcome.report = report;
  outcome.note = output->note();
  outcome.writtenFile = output->delivered();
  return outcome;
}

// --in-place on a tar bundle (named `file`, open in `input`).
FileOutcome rewriteTar(const FoundFile& file, platform::Input* input, Workspace* space,
                       const platform::FileTimes* times) {
  std::vector<bool> drafts;
  std::string why;
  {
    // The block ends the first reader and its source before writeTar opens its own on the same
    // input.
    BundleSource source(input);
    bundle::Reader reader;
    if (!reader.open(&source)) return failed("not a bundle that can be read: " + reader.error());
    if (!findTarDrafts(&reader, space, &drafts, &why)) return failed(why);
    const bool anyDraft = std::find(drafts.begin(), drafts.end(), true) != drafts.end();
    // Asked only once a draft is known: a bundle of another kind without drafts is reported as
    // having nothing to convert, not as a failure.
    if (anyDraft && !reader.isTar()) {
      return failed("--in-place rewrites zips and tars, not this kind of bundle; -o makes a converted copy");
    }
  }
  if (std::find(drafts.begin(), drafts.end(), true) == drafts.end()) {
    return world_file_work::withVerdict(Verdict::kNotDraft, "no draft world inside");
  }
  platform::Output output;
  if (const std::error_code error = output.openBeside(file.folder, file.name, *input)) {
    return failedWith(error);
  }
  vrml_finalize::Report report;
  if (!writeTar(input, &output, space, drafts, &report, &why)) {
    output.discard();
    return failed("cannot be rewritten: " + why);
  }
  return deliverBundle(input, &output, times, report);
}

bool endsWithZip(const std::string& name) {
  // Goes by the name, not the content, and takes two spellings with something in front: `a.zip`
  // and `A.ZIP`, but not `a.Zip` or a bare `.zip`.
  return name.size() > 4 && (name.compare(name.size() - 4, 4, ".zip") == 0 ||
                             name.compare(name.size() - 4, 4, ".ZIP") == 0);
}

}  // namespace

// Works in two passes: the first decides about all members and may refuse, the second writes. No
// output is opened until the first has found a draft and no reason to refuse, so an unchanged or
// refused bundle is left alone.
FileOutcome rewriteBundle(const FoundFile& file, Workspace* space, bool keepDate) {
  platform::Input input;
  if (const std::error_code error = input.open(*file.folder, file.name, file.identity)) {
    return failedWith(error);
  }
  platform::FileTimes times;
  if (keepDate) {
    if (const std::error_code error = input.times(&times)) return failedWith(error);
  }
  if (!endsWithZip(file.name)) return rewriteTar(file, &input, space, keepDate ? &times : nullptr);
  BundleSource source(&input);
  bundle::ZipLayout layout;
  std::string why;
  if (!bundle::readZipLayout(&source, &layout, &why)) {
    return failed("cannot be rewritten in place: " + why + "; -o makes a converted copy");
  }
  std::vector<bool> drafts(layout.members.size());
  bool anyDraft = false;
  for (size_t at = 0; at < layout.members.size(); ++at) {
    drafts[at] = isDraftMember(&input, layout.members[at], space, &why);
    if (!why.empty()) return failed(why);
    anyDraft = anyDraft || drafts[at];
  }
  if (!anyDraft) return world_file_work::withVerdict(Verdict::kNotDraft, "no draft world inside");
  platform::Output output;
  if (const std::error_code error = output.openBeside(file.folder, file.name, input)) {
    return failedWith(error);
  }
  Rewrite rewrite{&input, &output, space, 0, {}, {}};
  if (const std::error_code error = writeZip(&rewrite, layout, drafts)) {
    output.discard();
    // `rewrite.why` names the member at fault and is preferred; the error code alone would give
    // just the system's general text.
    return rewrite.why.empty() ? failedWith(error) : failed(rewrite.why);
  }
  return deliverBundle(&input, &output, keepDate ? &times : nullptr, rewrite.report);
}
