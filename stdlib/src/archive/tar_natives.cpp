// tar_list, tar_extract and tar_create, plain or through gzip.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "archive/archive_natives.h"
#include "archive/archive_rules.h"
#include "archive/byte_stream.h"
#include "archive/extract_target.h"
#include "archive/input_files.h"
#include "archive/tar_reader.h"
#include "archive/tar_writer.h"
#include "native/confined_files.h"
#include "native/os_text.h"

namespace vemo::archive {
namespace {

ErrorText tar_error(std::string description) { return archive_error("tar: " + description); }

// The archive opened for reading, through a gzip decoder when asked.
Expected<std::unique_ptr<ByteSource>> open_source(const NativeCall& call, const std::string& path, bool gzip) {
  // The descriptor moves into the source, and that into the decoder, so the returned object owns
  // the whole chain.
  auto file = open_archive_path(call, "fs:read", path, O_RDONLY, "open");
  if (!file) return ErrorText{std::move(file).error()};
  std::unique_ptr<ByteSource> source = fd_source(std::move(*file));
  if (gzip) source = gzip_source(std::move(source));
  return source;
}

}  // namespace

// Reads headers only; next passes over the data between them. Entries of types that tar_extract
// ignores are listed as well.
Expected<Value> tar_list(NativeCall& call) {
  auto path = path_arg(call, 0);
  if (!path) return ErrorText{std::move(path).error()};
  const bool gzip = use_gzip(call, 1, *path);
  auto source = open_source(call, *path, gzip);
  if (!source) return ErrorText{std::move(source).error()};
  // The reader keeps a reference to the source, so `source` must outlive it.
  TarReader reader(**source);
  std::vector<Value> entries;
  for (;;) {
    auto entry = reader.next();
    if (!entry) return tar_error(std::move(entry).error());
    if (!*entry) break;
    const TarEntry& e = **entry;
    // A base-256 or pax size can exceed what the language's integer holds, so it is capped at
    // INT64_MAX instead of turning negative.
    entries.push_back(entry_map(lossy_text(e.path), static_cast<int64_t>(std::min<uint64_t>(e.listed, INT64_MAX)),
                                e.type == '5'));
  }
  return Value::list(std::move(entries));
}

// Makes directories and writes regular files as the stream yields them, and returns the number of
// files written; directories are not counted. The first error ends the call.
Expected<Value> tar_extract(NativeCall& call) {
  auto path = path_arg(call, 0);
  if (!path) return ErrorText{std::move(path).error()};
  auto destination = path_arg(call, 1);
  if (!destination) return ErrorText{std::move(destination).error()};
  const bool gzip = use_gzip(call, 2, *path);
  auto source = open_source(call, *path, gzip);
  if (!source) return ErrorText{std::move(source).error()};
  auto target = ExtractTarget::open(call, *destination);
  if (!target) return ErrorText{std::move(target).error()};
  TarReader reader(**source);
  UnpackBudget budget;
  int64_t count = 0;
  for (;;) {
    auto entry = reader.next();
    if (!entry) return tar_error(std::move(entry).error());
    if (!*entry) break;
    const TarEntry& e = **entry;
    // The lambda gives each entry one result to check, so returning true early moves on to the
    // next entry, whose next call skips any data left unread.
    auto step = [&]() -> Expected<bool> {
      // The path is checked before the type is looked at, so a bad path fails the call even on an
      // entry that would be passed over.
      auto parts = check_entry_path(lossy_text(e.path));
      if (!parts) return error_text(std::move(parts).error());
      if (e.type == '5') return target->make_dir(*parts);
      // Links, devices, sparse files ... are passed over, and count for nothing.
      if (e.type != '0' && e.type != '\0') return true;
      // The size the header declares is charged before the file is created, so an entry refused
      // here creates no file.
      auto within = budget.add(e.size);
      if (!within) return within;
      auto file = target->create_file(*parts);
      if (!file) return error_text(std::move(file).error());
      char buffer[8192];
      for (;;) {
        auto got = reader.read_data(buffer, sizeof buffer);
        if (!got) return archive_error("extract: " + std::move(got).error());
        if (*got == 0) break;
        auto wrote = write_extracted(file->get(), std::string_view(buffer, *got));
        if (!wrote) return wrote;
      }
      // Closed by hand because a delayed write error may surface only here; the file is counted
      // after that.
      if (int err = file->close(); err != 0) return archive_error("extract: " + io_text(err));
      ++count;
      return true;
    }();
    if (!step) return error_text(std::move(step).error());
  }
  return Value::integer(count);
}

// The file descriptor stays with `created`, and the sink and writer work on top of it. Data goes
// from the writer through the sink, gzipped when asked, to the file, so the three are ended in
// that order below.
Expected<Value> tar_create(NativeCall& call) {
  auto created = begin_creation(call, "archive.tar_create");
  if (!created) return ErrorText{std::move(created).error()};
  const std::string& destination = created->destination;
  const std::vector<std::string>& inputs = created->inputs;
  UniqueFd& file = created->file;
  const bool gzip = use_gzip(call, 2, destination);
  auto sink = file_sink(file.get(), gzip);
  TarWriter writer(*sink);
  int64_t count = 0;
  auto run = [&]() -> Expected<bool> {
    for (const std::string& input : inputs) {
      auto files = collect_input_files(call, input);
      if (!files) return error_text(std::move(files).error());
      for (const ArchiveInput& one : files->files) {
        // Without waiting: a pipe put where the walk found a file must not hold the archive up.
        auto opened = files->open(call, one, O_RDONLY | O_NONBLOCK);
        if (!opened) return ErrorText{std::move(opened).error()};
        // The descriptor may be -1 with errno set. append_file turns that into the message, so
        // nothing that could change errno may come between.
        UniqueFd source(*opened);
        auto appended = writer.append_file(source.get(), one.source, one.name);
        if (!appended) return tar_error(std::move(appended).error());
        ++count;
      }
    }
    return true;
  };
  auto done = run();
  // A failed archive is still closed, so what was written so far is a whole archive.
  auto ended = writer.finish();
  // The sink is finished after the writer, whose closing blocks still have to pass through it.
  auto flushed = sink->finish();
  // The error of the run is reported first, since failures in finishing may merely follow from it.
  if (!done) return ErrorText{std::move(done).error()};
  if (!ended) return tar_error(std::move(ended).error());
  if (!flushed) return archive_error((gzip ? "gzip: " : "tar: ") + std::move(flushed).error());
  // An error that appears only on closing still fails the call, so a count is returned only once
  // the file has closed without one.
  if (int err = file.close(); err != 0) return archive_error((gzip ? "gzip: " : "tar: ") + io_text(err));
  return Value::integer(count);
}

}  // namespace vemo::archive
