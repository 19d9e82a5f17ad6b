#include "anywhere/tls_stream.hpp"

#include <openssl/bio.h>
#include <openssl/err.h>

#include <algorithm>
#include <boost/asio/error.hpp>
#include <boost/asio/ssl/error.hpp>
#include <cstring>
#include <new>

namespace anywhere {

namespace asio = boost::asio;
using boost::system::error_code;

namespace {

// A record's most plaintext.
constexpr std::size_t recordBytes = 16 * 1024;
// The most plaintext one write takes: bounds the ciphertext held at once.
constexpr std::size_t writeLimitBytes = 256 * 1024;

error_code sslError() {
  const auto code = ::ERR_get_error();
  if (code == 0) return asio::ssl::error::unspecified_system_error;
  return {static_cast<int>(code), asio::error::get_ssl_category()};
}

// What a failed OpenSSL step that wants no more input means to the caller.
error_code failure(int reason) {
  switch (reason) {
    case SSL_ERROR_ZERO_RETURN: return asio::error::eof;
    case SSL_ERROR_SSL:
    case SSL_ERROR_SYSCALL: return sslError();
    default: return asio::ssl::error::unexpected_result;
  }
}

}  // namespace

BIO_METHOD* TlsStream::bioMethod() {
  // Made once and kept for the process: every stream's BIO shares it.
  static BIO_METHOD* const method = [] {
    BIO_METHOD* m = ::BIO_meth_new(::BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "relay tls stream");
    if (!m) throw std::bad_alloc();
    ::BIO_meth_set_read_ex(m, &TlsStream::bioRead);
    ::BIO_meth_set_write_ex(m, &TlsStream::bioWrite);
    ::BIO_meth_set_ctrl(m, &TlsStream::bioControl);
    ::BIO_meth_set_create(m, [](BIO* bio) {
      ::BIO_set_init(bio, 1);
      return 1;
    });
    return m;
  }();
  return method;
}

int TlsStream::bioRead(BIO* bio, char* data, std::size_t size, std::size_t* read) {
  auto* self = static_cast<TlsStream*>(::BIO_get_data(bio));
  ::BIO_clear_retry_flags(bio);
  const std::size_t available = self->receiveEnd_ - self->receiveBegin_;
  if (available == 0) {
    *read = 0;
    ::BIO_set_retry_read(bio);
    return 0;
  }
  const std::size_t n = std::min(size, available);
  std::memcpy(data, self->receive_.get() + self->receiveBegin_, n);
  self->receiveBegin_ += n;
  *read = n;
  return 1;
}

int TlsStream::bioWrite(BIO* bio, const char* data, std::size_t size, std::size_t* written) {
  auto* self = static_cast<TlsStream*>(::BIO_get_data(bio));
  ::BIO_clear_retry_flags(bio);
  const auto* bytes = reinterpret_cast<const unsigned char*>(data);
  self->output_.insert(self->output_.end(), bytes, bytes + size);
  *written = size;
  return 1;
}

long TlsStream::bioControl(BIO*, int command, long, void*) {
  switch (command) {
    case BIO_CTRL_FLUSH: return 1;
    default: return 0;
  }
}

TlsStream::TlsStream(executor_type executor, SSL_CTX* context)
    : next_(std::move(executor)),
      ssl_(::SSL_new(context)),
      // Left unfilled: every byte of it is written by a socket read first.
      receive_(new unsigned char[receiveBufferBytes]),
      staging_(new unsigned char[recordBytes]) {
  if (!ssl_) throw boost::system::system_error(sslError(), "SSL_new");
  BIO* bio = ::BIO_new(bioMethod());
  if (!bio) {
    ::SSL_free(ssl_);
    throw boost::system::system_error(sslError(), "BIO_new");
  }
  ::BIO_set_data(bio, this);
  ::SSL_set_bio(ssl_, bio, bio);
  // As Asio's TLS stream sets it: an idle connection gives back OpenSSL's
  // record buffers.
  ::SSL_set_mode(ssl_, SSL_MODE_RELEASE_BUFFERS);
  // A write never waits for a read: a server's renegotiation request is
  // declined (TLS 1.3 has none).
  ::SSL_set_options(ssl_, SSL_OP_NO_RENEGOTIATION);
  ::SSL_set_connect_state(ssl_);
}

TlsStream::~TlsStream() { ::SSL_free(ssl_); }

bool TlsStream::canDecryptAtOnce() const {
  return pendingReadError_ || receiveEnd_ > receiveBegin_ || ::SSL_pending(ssl_) > 0;
}

asio::mutable_buffer TlsStream::receiveRoom() {
  // OpenSSL takes every byte at hand before it asks for more, so the buffer
  // is empty here; anything left is kept at its front.
  if (receiveBegin_ > 0) {
    std::memmove(receive_.get(), receive_.get() + receiveBegin_, receiveEnd_ - receiveBegin_);
    receiveEnd_ -= receiveBegin_;
    receiveBegin_ = 0;
  }
  return asio::buffer(receive_.get() + receiveEnd_, receiveBufferBytes - receiveEnd_);
}

error_code TlsStream::socketEnded(error_code ec) const {
  // The connection's end without the peer's close_notify could be a cut.
  if (ec == asio::error::eof && (::SSL_get_shutdown(ssl_) & SSL_RECEIVED_SHUTDOWN) == 0)
    return asio::ssl::error::stream_truncated;
  return ec;
}

TlsStream::Need TlsStream::decrypt(asio::mutable_buffer room, std::size_t& filled, error_code& ec) {
  if (pendingReadError_) {
    ec = pendingReadError_;
    return Need::failed;
  }
  auto* at = static_cast<unsigned char*>(room.data());
  std::size_t left = room.size();
  ::ERR_clear_error();
  while (left > 0) {
    std::size_t got = 0;
    const int ok = ::SSL_read_ex(ssl_, at, left, &got);
    if (ok == 1) {
      at += got;
      left -= got;
      filled += got;
      continue;
    }
    const int reason = ::SSL_get_error(ssl_, ok);
    if (reason == SSL_ERROR_WANT_READ) return Need::input;
    ec = pendingReadError_ = failure(reason);
    return Need::failed;
  }
  return Need::nothing;
}

std::size_t TlsStream::encrypt(const asio::const_buffer* pieces, std::size_t count, error_code& ec) {
  ::ERR_clear_error();
  std::size_t staged = 0;
  std::size_t taken = 0;
  auto write = [&](const void* data, std::size_t size) {
    std::size_t written = 0;
    if (::SSL_write_ex(ssl_, data, size, &written) == 1) return true;
    ec = sslError();
    return false;
  };
  for (std::size_t i = 0; i < count && taken < writeLimitBytes && !ec; ++i) {
    const auto* at = static_cast<const unsigned char*>(pieces[i].data());
    std::size_t left = std::min(pieces[i].size(), writeLimitBytes - taken);
    while (left > 0 && !ec) {
      if (staged > 0 || left < recordBytes) {
        // A short piece joins what follows in one record.
        const std::size_t n = std::min(left, recordBytes - staged);
        std::memcpy(staging_.get() + staged, at, n);
        staged += n;
        at += n;
        left -= n;
        taken += n;
        if (staged == recordBytes && write(staging_.get(), staged)) staged = 0;
      } else {
        // Whole records straight from the caller's bytes; the tail is staged.
        const std::size_t n = left - left % recordBytes;
        if (write(at, n)) {
          at += n;
          left -= n;
          taken += n;
        }
      }
    }
  }
  if (!ec && staged > 0) write(staging_.get(), staged);
  return ec ? 0 : taken;
}

TlsStream::Need TlsStream::exchange(Exchange which, error_code& ec) {
  ::ERR_clear_error();
  int result = 0;
  if (which == Exchange::handshake) {
    result = ::SSL_do_handshake(ssl_);
  } else {
    result = ::SSL_shutdown(ssl_);
    // Sent ours; now the peer's.
    if (result == 0) result = ::SSL_shutdown(ssl_);
  }
  if (result == 1) return Need::nothing;
  const int reason = ::SSL_get_error(ssl_, result);
  if (reason == SSL_ERROR_WANT_READ) return Need::input;
  ec = failure(reason);
  return Need::failed;
}

}  // namespace anywhere
