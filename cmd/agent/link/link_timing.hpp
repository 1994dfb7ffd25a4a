#pragma once
// Sizes and limits of the server link that sit beside the timers in
// timing.hpp.

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace agent::link {

// A TLS handshake gets this long within the dial's own limit.
inline constexpr std::chrono::seconds tls_handshake_limit{10};

// Outgoing HTTP/2 frames are gathered into WebSocket messages of about this
// size; one message per frame costs a third of the throughput.
inline constexpr std::size_t message_size = 256 * 1024;
// Beast masks and copies a client's payload through a buffer of this size;
// its default of 4 KiB halves the throughput.
inline constexpr std::size_t websocket_write_buffer = 64 * 1024;
inline constexpr std::size_t read_chunk = 256 * 1024;

// HTTP/2 settings announced to the space server.
inline constexpr std::uint32_t max_concurrent_streams = 250;
inline constexpr std::int32_t receive_window = 1 << 20;
// The header list a request may carry. A larger one is answered 431 on its
// own stream; the decoder reads its block to the end to stay in step, up to
// this many CONTINUATION frames (a block of several MiB), beyond which the
// peer is flooding and the link ends. No single field may pass 64 KiB, the
// decoder's own bound.
inline constexpr std::uint32_t max_header_list = 64 * 1024;
inline constexpr std::size_t max_header_continuations = 256;
// What one header block may decode to. One-byte references to a large
// table entry decode to thousands of times their size; past this the
// decoding stops and the link ends, so a block costs no more than this much
// copying. Far above any block a space server sends.
inline constexpr std::size_t max_header_block_decoded = 16 * max_header_list;

}  // namespace agent::link
