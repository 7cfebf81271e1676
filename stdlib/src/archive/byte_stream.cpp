#include "archive/byte_stream.h"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "support/files.h"
#include "zlib/deflate_codec.h"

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
  explicit GzipSource(std::unique_ptr<ByteSource> file) : file_(std::move(file)), in_(kGzipBuffer, '\0') {
    if (inflateInit2(&z_, -MAX_WBITS) != Z_OK) throw std::bad_alloc();
  }
  ~GzipSource() override { inflateEnd(&z_); }

  Expected<size_t> read(char* buffer, size_t n) override {
    if (n == 0) return size_t{0};
    for (;;) {
      if (state_ == State::Header) {
        auto head = header();
        if (!head) return ErrorText{std::move(head).error()};
      }
      if (state_ == State::Done) return size_t{0};
      z_.next_out = reinterpret_cast<Bytef*>(buffer);
      z_.avail_out = static_cast<uInt>(std::min<size_t>(n, 1u << 30));
      const uInt room = z_.avail_out;
      int rc = Z_OK;
      while (z_.avail_out == room && rc != Z_STREAM_END) {
        if (z_.avail_in == 0) {
          auto got = fill();
          if (!got) return got;
          if (*got == 0) return error_text(std::string(kGzipEndText));
        }
        rc = inflate(&z_, Z_NO_FLUSH);
        if (rc == Z_MEM_ERROR) return error_text("out of memory");
        if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) return error_text("corrupt deflate stream");
      }
      const size_t made = room - z_.avail_out;
      crc_ = crc32_of(std::string_view(buffer, made), crc_);
      length_ += made;
      if (rc == Z_STREAM_END) {
        auto ended = end_member();
        if (!ended) return ErrorText{std::move(ended).error()};
      }
      // A member that ended without output of this call goes on to the next one.
      if (made > 0) return made;
    }
  }

  Expected<bool> read_to_end() override {
    char sink[8192];
    for (;;) {
      auto got = read(sink, sizeof sink);
      if (!got) return ErrorText{std::move(got).error()};
      if (*got == 0) return true;
    }
  }

 private:
  enum class State { Header, Body, Done };

  // More input after what zlib has not taken yet; 0 at the end of the file.
  Expected<size_t> fill() {
    if (z_.avail_in > 0) std::memmove(in_.data(), z_.next_in, z_.avail_in);
    if (z_.avail_in == in_.size()) in_.resize(in_.size() * 2);  // a long name or comment
    auto got = file_->read(in_.data() + z_.avail_in, in_.size() - z_.avail_in);
    if (!got) return got;
    z_.next_in = reinterpret_cast<Bytef*>(in_.data());
    z_.avail_in += static_cast<uInt>(*got);
    return got;
  }

  // Waits for a whole header in the input, then passes over it. An empty file is an
  // empty archive.
  Expected<bool> header() {
    for (;;) {
      auto size = gzip_header_size(std::string_view(reinterpret_cast<const char*>(z_.next_in), z_.avail_in));
      if (!size) return ErrorText{std::move(size).error()};
      if (*size != 0) {
        z_.next_in += *size;
        z_.avail_in -= static_cast<uInt>(*size);
        state_ = State::Body;
        return true;
      }
      auto got = fill();
      if (!got) return ErrorText{std::move(got).error()};
      if (*got == 0) {
        if (z_.avail_in == 0 && !started_) {
          state_ = State::Done;
          return true;
        }
        // A file too short for a header that does not even begin like one is no gzip.
        const bool begun = z_.avail_in > 0 && z_.next_in[0] == 0x1f && (z_.avail_in < 2 || z_.next_in[1] == 0x8b);
        return error_text(begun ? std::string(kGzipEndText) : "invalid gzip header");
      }
    }
  }

  // The trailer of the member just inflated, then another member or the end: anything
  // after the last member that is not one is left unread.
  Expected<bool> end_member() {
    while (z_.avail_in < 8) {
      auto got = fill();
      if (!got) return ErrorText{std::move(got).error()};
      if (*got == 0) return error_text(std::string(kGzipEndText));
    }
    auto trailer = check_gzip_trailer(std::string_view(reinterpret_cast<const char*>(z_.next_in), 8), crc_, length_);
    if (!trailer) return trailer;
    z_.next_in += 8;
    z_.avail_in -= 8;
    if (z_.avail_in < 2) {
      auto got = fill();
      if (!got) return ErrorText{std::move(got).error()};
    }
    started_ = true;
    if (z_.avail_in >= 2 && z_.next_in[0] == 0x1f && z_.next_in[1] == 0x8b) {
      inflateReset(&z_);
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
  z_stream z_{};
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
  explicit GzipSink(int fd) : file_(fd), out_(kGzipBuffer, '\0') {
    if (deflateInit2(&z_, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw std::bad_alloc();
    crc_ = crc32(0, nullptr, 0);
  }
  ~GzipSink() override { deflateEnd(&z_); }

  Expected<bool> write(std::string_view bytes) override {
    auto head = header();
    if (!head) return head;
    crc_ = crc32_z(crc_, reinterpret_cast<const Bytef*>(bytes.data()), bytes.size());
    length_ += bytes.size();
    z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    z_.avail_in = static_cast<uInt>(bytes.size());
    return pump(Z_NO_FLUSH);
  }

  Expected<bool> finish() override {
    auto head = header();
    if (!head) return head;
    z_.avail_in = 0;
    auto done = pump(Z_FINISH);
    if (!done) return done;
    std::string trailer;
    for (int i = 0; i < 4; ++i) trailer += static_cast<char>((crc_ >> (8 * i)) & 0xFF);
    for (int i = 0; i < 4; ++i) trailer += static_cast<char>((length_ >> (8 * i)) & 0xFF);
    auto wrote = file_.write(trailer);
    if (!wrote) return wrote;
    return file_.finish();
  }

 private:
  Expected<bool> header() {
    if (headed_) return true;
    headed_ = true;
    static constexpr char kHeader[10] = {0x1f, static_cast<char>(0x8b), 8, 0, 0, 0, 0, 0, 0, static_cast<char>(0xff)};
    return file_.write(std::string_view(kHeader, sizeof kHeader));
  }

  Expected<bool> pump(int flush) {
    for (;;) {
      z_.next_out = reinterpret_cast<Bytef*>(out_.data());
      z_.avail_out = static_cast<uInt>(out_.size());
      const int rc = deflate(&z_, flush);
      const size_t made = out_.size() - z_.avail_out;
      if (made > 0) {
        auto wrote = file_.write(std::string_view(out_.data(), made));
        if (!wrote) return wrote;
      }
      if (flush == Z_FINISH ? rc == Z_STREAM_END : (z_.avail_in == 0 && z_.avail_out != 0)) return true;
      if (rc != Z_OK && rc != Z_BUF_ERROR) return error_text("deflate failed");
    }
  }

  FileSink file_;
  std::string out_;
  z_stream z_{};
  uLong crc_ = 0;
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
