#include "archive/byte_stream.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "support/deflate_codec.h"
#include "support/files.h"

namespace vemo::archive {
namespace {

constexpr size_t kGzipBuffer = 32 * 1024;

class FileSource : public ByteSource {
 public:
  explicit FileSource(UniqueFd fd) : fd_(std::move(fd)) {}
  Expected<size_t> read(char* buffer, size_t n) override {
    for (;;) {
      ssize_t got = ::read(fd_.get(), buffer, n);
      if (got >= 0) return static_cast<size_t>(got);
      if (errno != EINTR) return error_text(os_error_text(errno));
    }
  }

 private:
  UniqueFd fd_;
};

// gzip members one after another, each checked against its trailer as it ends, with the
// header and trailer rules of std.zlib's gunzip.
class GzipSource : public ByteSource {
 public:
  explicit GzipSource(std::unique_ptr<ByteSource> file) : file_(std::move(file)), in_(kGzipBuffer, '\0') {}

  Expected<size_t> read(char* buffer, size_t n) override {
    if (n == 0) return size_t{0};
    for (;;) {
      if (state_ == State::Header) {
        auto head = header();
        if (!head) return ErrorText{std::move(head).error()};
      }
      if (state_ == State::Done) return size_t{0};
      const size_t room = std::min<size_t>(n, 1u << 30);
      size_t made = 0;
      bool ended = false;
      while (made == 0 && !ended) {
        if (pending_.empty()) {
          auto got = fill();
          if (!got) return got;
          if (*got == 0) return error_text(std::string(kGzipEndText));
        }
        auto step = inflate(buffer, room);
        if (!step) return ErrorText{std::move(step).error()};
        made = step->produced;
        ended = step->ended;
      }
      crc_ = crc32_of(std::string_view(buffer, made), crc_);
      length_ += made;
      if (ended) {
        auto done = end_member();
        if (!done) return ErrorText{std::move(done).error()};
      }
      // A member that ended without output of this call goes on to the next one.
      if (made > 0) return made;
    }
  }

 private:
  enum class State { Header, Body, Done };

  // A decoder out of memory fails this archive's read, not the whole program.
  Expected<Inflater::Step> inflate(char* buffer, size_t room) {
    try {
      return inflater_.step(pending_, buffer, room);
    } catch (const std::bad_alloc&) {
      return error_text("out of memory");
    }
  }

  // More input after what the decoder has not taken yet; 0 at the end of the file.
  Expected<size_t> fill() {
    const size_t kept = pending_.size();
    if (kept > 0) std::memmove(in_.data(), pending_.data(), kept);
    if (kept == in_.size()) in_.resize(in_.size() * 2);  // a long name or comment
    auto got = file_->read(in_.data() + kept, in_.size() - kept);
    if (!got) return got;
    pending_ = std::string_view(in_.data(), kept + *got);
    return got;
  }

  // Waits for a whole header in the input, then passes over it. An empty file is an
  // empty archive.
  Expected<bool> header() {
    for (;;) {
      auto size = gzip_header_size(pending_);
      if (!size) return ErrorText{std::move(size).error()};
      if (*size != 0) {
        pending_.remove_prefix(*size);
        state_ = State::Body;
        return true;
      }
      auto got = fill();
      if (!got) return ErrorText{std::move(got).error()};
      if (*got == 0) {
        if (pending_.empty() && !started_) {
          state_ = State::Done;
          return true;
        }
        // A file too short for a header that does not even begin like one is no gzip.
        const bool begun = !pending_.empty() && pending_[0] == '\x1f' && (pending_.size() < 2 || pending_[1] == '\x8b');
        return error_text(begun ? std::string(kGzipEndText) : "invalid gzip header");
      }
    }
  }

  // The trailer of the member just inflated, then another member or the end: anything
  // after the last member that is not one is left unread.
  Expected<bool> end_member() {
    while (pending_.size() < 8) {
      auto got = fill();
      if (!got) return ErrorText{std::move(got).error()};
      if (*got == 0) return error_text(std::string(kGzipEndText));
    }
    auto trailer = check_gzip_trailer(pending_.substr(0, 8), crc_, length_);
    if (!trailer) return trailer;
    pending_.remove_prefix(8);
    if (pending_.size() < 2) {
      auto got = fill();
      if (!got) return ErrorText{std::move(got).error()};
    }
    started_ = true;
    if (pending_.size() >= 2 && pending_[0] == '\x1f' && pending_[1] == '\x8b') {
      inflater_.reset();
      crc_ = 0;
      length_ = 0;
      state_ = State::Header;
    } else {
      state_ = State::Done;
    }
    return true;
  }

  std::unique_ptr<ByteSource> file_;
  std::string in_;
  std::string_view pending_;  // what the decoder has not taken yet, at the start of in_
  Inflater inflater_;
  State state_ = State::Header;
  bool started_ = false;  // a member was read: the end of the file is no longer an empty archive
  uint32_t crc_ = 0;
  uint64_t length_ = 0;
};

class FileSink : public ByteSink {
 public:
  explicit FileSink(int fd) : fd_(fd) {}
  Expected<bool> write(std::string_view bytes) override {
    if (buffer_.size() + bytes.size() > kBuffer) {
      auto flushed = flush();
      if (!flushed) return flushed;
    }
    if (bytes.size() >= kBuffer) return put(bytes);
    buffer_ += bytes;
    return true;
  }
  Expected<bool> finish() override { return flush(); }

 private:
  static constexpr size_t kBuffer = 64 * 1024;
  Expected<bool> flush() {
    auto done = put(buffer_);
    buffer_.clear();
    return done;
  }
  Expected<bool> put(std::string_view bytes) {
    int err = write_all(fd_, bytes);
    if (err != 0) return error_text(write_error_text(err));
    return true;
  }

  int fd_;
  std::string buffer_;
};

class GzipSink : public ByteSink {
 public:
  explicit GzipSink(int fd) : file_(fd), deflater_(6, kGzipBuffer) {}

  Expected<bool> write(std::string_view bytes) override {
    auto head = header();
    if (!head) return head;
    crc_ = crc32_of(bytes, crc_);
    length_ += bytes.size();
    return pump(bytes, false);
  }

  Expected<bool> finish() override {
    auto head = header();
    if (!head) return head;
    auto done = pump({}, true);
    if (!done) return done;
    auto wrote = file_.write(gzip_trailer(crc_, length_));
    if (!wrote) return wrote;
    return file_.finish();
  }

 private:
  Expected<bool> header() {
    if (headed_) return true;
    headed_ = true;
    return file_.write(gzip_header(6));
  }

  // A failure of the file is its own; one of the encoder reads "deflate failed".
  Expected<bool> pump(std::string_view bytes, bool finish) {
    bool file_failed = false;
    auto done = deflater_.write(bytes, finish, [&](std::string_view piece) {
      auto wrote = file_.write(piece);
      file_failed = !wrote;
      return wrote;
    });
    if (!done && !file_failed) return error_text("deflate failed");
    return done;
  }

  FileSink file_;
  Deflater deflater_;
  uint32_t crc_ = 0;
  uint64_t length_ = 0;
  bool headed_ = false;
};

}  // namespace

std::unique_ptr<ByteSource> fd_source(UniqueFd fd) { return std::make_unique<FileSource>(std::move(fd)); }

std::unique_ptr<ByteSource> gzip_source(std::unique_ptr<ByteSource> source) {
  return std::make_unique<GzipSource>(std::move(source));
}

std::unique_ptr<ByteSink> file_sink(int fd, bool gzip) {
  if (gzip) return std::make_unique<GzipSink>(fd);
  return std::make_unique<FileSink>(fd);
}

}  // namespace vemo::archive
