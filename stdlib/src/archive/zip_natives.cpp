// zip_list, zip_extract and zip_create over the project's one zip reader and writer.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "archive/archive_natives.h"
#include "archive/archive_rules.h"
#include "archive/cp437.h"
#include "archive/extract_target.h"
#include "archive/input_files.h"
#include "native/confined_files.h"
#include "native/os_text.h"
#include "project/zip_format.h"
#include "project/zip_reader.h"
#include "project/zip_writer.h"
#include "support/files.h"

namespace vemo::archive {
namespace {

// The archive file, read through the descriptor rather than mapped: a file cut short by
// another process while it is read must give an error, not kill the process.
struct OpenedZip {
  // Declared before the reader, which reads through this descriptor, so it is destroyed after the
  // reader and not under it.
  UniqueFd file;
  // Empty until open_zip_archive succeeds, so callers dereference it only after checking that
  // result.
  std::optional<ZipReader> reader;
};

// Fills `zip` in two steps, first the descriptor and then the reader. A failure can leave the
// descriptor set without a reader; the caller's OpenedZip then closes it on the way out.
Expected<bool> open_zip_archive(const NativeCall& call, const std::string& path, OpenedZip& zip) {
  // Opened without waiting: a pipe without a writer is no zip, and is told so at once.
  auto file = open_archive_path(call, "fs:read", path, O_RDONLY | O_NONBLOCK, "open");
  if (!file) return ErrorText{std::move(file).error()};
  zip.file = std::move(*file);
  auto cannot = [&](int err) { return archive_error(cant_text("open", path, io_text(err))); };
  struct stat st {};
  if (int err = settle_nonblocking_open(zip.file.get(), st); err != 0) return cannot(err);
  // Opening a directory for reading succeeds, so it has to be refused here; otherwise it would be
  // reported as an invalid zip.
  if (S_ISDIR(st.st_mode)) return cannot(EISDIR);
  auto reader = ZipReader::open_file(zip.file.get());
  if (!reader) return archive_error("'" + path + "' is not a valid zip: " + std::move(reader).error());
  zip.reader.emplace(std::move(*reader));
  return true;
}

// The entry's own flag picks the encoding. Without it the single byte 0x82 is CP437 for "é",
// though alone it would be invalid UTF-8.
std::string decoded_name(const ZipEntryInfo& entry) {
  if (entry.flags & zip_format::kFlagUtf8) return lossy_text(entry.name);
  return cp437_to_utf8(entry.name);
}

// A backslash counts as well, so "docs\" is a directory just like "docs/". An empty name is not
// one.
bool names_directory(std::string_view name) { return name.ends_with('/') || name.ends_with('\\'); }

}  // namespace

// The listing is all or nothing: the first entry that the reader's check refuses fails the whole
// call, and the entries gathered before it are dropped.
Expected<Value> zip_list(NativeCall& call) {
  auto path = path_arg(call, 0);
  if (!path) return ErrorText{std::move(path).error()};
  OpenedZip zip;
  auto opened = open_zip_archive(call, *path, zip);
  if (!opened) return ErrorText{std::move(opened).error()};
  std::vector<Value> entries;
  entries.reserve(zip.reader->entries().size());
  for (const ZipEntryInfo& entry : zip.reader->entries()) {
    auto usable = zip.reader->check(entry);
    if (!usable) return archive_error("zip: " + std::move(usable).error());
    std::string name = decoded_name(entry);
    // Worked out before the next statement moves the name away.
    const bool dir = names_directory(name);
    entries.push_back(entry_map(std::move(name), static_cast<int64_t>(entry.size), dir));
  }
  return Value::list(std::move(entries));
}

// Opens the archive before the destination, so a path that is no zip fails before the destination
// is looked at. Entries are then unpacked in order, and the first failure ends the call; nothing
// here removes the files already written.
Expected<Value> zip_extract(NativeCall& call) {
  auto path = path_arg(call, 0);
  if (!path) return ErrorText{std::move(path).error()};
  auto destination = path_arg(call, 1);
  if (!destination) return ErrorText{std::move(destination).error()};
  OpenedZip zip;
  auto opened = open_zip_archive(call, *path, zip);
  if (!opened) return ErrorText{std::move(opened).error()};
  auto target = ExtractTarget::open(call, *destination);
  if (!target) return ErrorText{std::move(target).error()};
  // One budget serves the whole archive, so the sizes add up over its entries rather than each
  // entry starting afresh.
  UnpackBudget budget;
  int64_t count = 0;
  for (const ZipEntryInfo& entry : zip.reader->entries()) {
    auto step = [&]() -> Expected<bool> {
      auto usable = zip.reader->check(entry);
      if (!usable) return archive_error("zip: " + std::move(usable).error());
      const std::string name = decoded_name(entry);
      auto parts = check_entry_path(name);
      if (!parts) return error_text(std::move(parts).error());
      // A directory returns before the budget and the count, so an archive holding "a/" and
      // "a/b.txt" gives 1.
      if (names_directory(name)) return target->make_dir(*parts);
      // Charged with the size the entry declares before the file is created, so an entry over the
      // budget leaves no empty file behind.
      auto within = budget.add(entry.size);
      if (!within) return within;
      auto file = target->create_file(*parts);
      if (!file) return error_text(std::move(file).error());
      const int fd = file->get();
      auto copied = zip.reader->read_to(entry, [fd](std::string_view piece) -> Expected<bool> {
        int err = write_all(fd, piece);
        if (err != 0) return error_text(write_error_text(err));
        return true;
      });
      if (!copied) return archive_error("extract: " + std::move(copied).error());
      // Closed by hand because a write error may first show up at close, and the destructor could
      // not report it.
      if (int err = file->close(); err != 0) return archive_error("extract: " + io_text(err));
      ++count;
      return true;
    }();
    if (!step) return error_text(std::move(step).error());
  }
  return Value::integer(count);
}

Expected<Value> zip_create(NativeCall& call) {
  auto created = begin_creation(call, "archive.zip_create");
  if (!created) return ErrorText{std::move(created).error()};
  const std::vector<std::string>& inputs = created->inputs;
  UniqueFd& file = created->file;
  std::string buffer;
  // Gives 0 or an errno; a negative result becomes EIO so that io_text gets a real error number.
  // The buffer is emptied even after a failure, so a later flush does not write the same bytes
  // again.
  auto flush = [&]() -> int {
    int err = write_all(file.get(), buffer);
    buffer.clear();
    return err < 0 ? EIO : err;
  };
  ZipWriter writer([&](std::string_view bytes) -> int {
    buffer += bytes;
    // Small pieces are collected until 65536 bytes are there, and only then written out in one go.
    return buffer.size() >= (1u << 16) ? flush() : 0;
  });
  int64_t count = 0;
  // A lambda, so that an error leaves the loops but not the function, and the archive can still be
  // finished below.
  auto run = [&]() -> Expected<bool> {
    for (const std::string& input : inputs) {
      auto files = collect_input_files(call, input);
      if (!files) return error_text(std::move(files).error());
      for (const ArchiveInput& one : files->files) {
        auto started = writer.start(one.name);
        if (!started) return archive_error("zip: " + std::move(started).error());
        // Without waiting, as tar_create: a pipe put where the walk found a file is stored
        // empty rather than holding the archive up.
        auto opened = files->open(call, one, O_RDONLY | O_NONBLOCK);
        if (!opened) return ErrorText{std::move(opened).error()};
        // A failed open arrives as a negative descriptor with the reason in errno, which must be
        // read before another call changes it.
        if (*opened < 0) return archive_error(cant_text("read", one.source, path_error_text(one.source, errno)));
        UniqueFd source(*opened);
        struct stat st {};
        if (int err = settle_nonblocking_open(source.get(), st); err != 0)
          return archive_error(cant_text("read", one.source, io_text(err)));
        std::string data;
        if (int err = S_ISREG(st.st_mode) ? read_whole_fd(source.get(), data) : 0; err != 0)
          return archive_error(cant_text("read", one.source, io_text(err)));
        auto wrote = writer.write(data);
        if (!wrote) return archive_error("zip: " + std::move(wrote).error());
        ++count;
      }
    }
    return true;
  };
  auto done = run();
  // A failed archive is still finished: the entries so far stay readable.
  auto finished = writer.finish();
  // Has to follow finish(), whose closing bytes also go through the buffer.
  const int flushed = flush();
  // The errors are looked at in the order they arose, so an input that could not be read is
  // reported ahead of any trouble in finishing the archive.
  if (!done) return ErrorText{std::move(done).error()};
  if (!finished) return archive_error("zip: " + std::move(finished).error());
  if (flushed != 0) return archive_error("zip: i/o error: " + io_text(flushed));
  if (int err = file.close(); err != 0) return archive_error("zip: i/o error: " + io_text(err));
  return Value::integer(count);
}

}  // namespace vemo::archive
