#!/usr/bin/env bash
# Builds the benchmarks optimised and runs them, then prints the figures
# side by side with their goals. The glass-to-decoded benchmark runs ffmpeg's
# x11grab + x264 pipeline beside the host program on the same screen, so
# ffmpeg is installed here (it is not needed by the build or the tests).
# The glass figures are given for a painter slower than either side grabs
# (the headline: most screen changes come at or below the display's rate)
# and, beside them, for one faster than both (`_fast_painter`).
# Each side-by-side figure is the median over interleaved pairs of rounds
# (ours, reference, ours, reference…), so load from elsewhere on the
# machine falls on both alike. Where a benchmark also prints a CONTROL line,
# each side was measured against a second copy of itself in the same pairs:
# its median (1 on a fair machine) and spread show the noise the figure
# carries.
# idle_stream_bench runs the host program itself on a private Xvfb with the
# test phone watching a still screen, and reports the host's CPU as a share
# of one core (host_cpu_percent_of_a_core) and the key frames it still sent.
# window_idle_bench runs it with its window idle on Home, the sidebar glow
# drifting, on the sign-in screen, under a sheet, on the pairing code
# screen, covered by another window, minimised, then with the window closed
# (and, for comparison, under reduce motion), and while the agent works
# through a task with the HUD shown, and reports the CPU shares beside their
# goals, and the host's memory once every page was opened (resident, and
# what it alone wrote). sea_bench reports the CPU time per frame of the sea
# at the main window's size on Mesa's software rasteriser, drawn at every
# pixel, at a quarter of each side into a layer scaled up, and from the small
# picture the processor computes for a software rasteriser to scale up, and
# how the last two differ from the first.
# portal_stream_bench runs the host program in a Wayland session (the tests'
# portal and a PipeWire pattern at 1080p, 30 a second) and reports the
# frames the phone received per second and the host's CPU share.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
if ! command -v ffmpeg >/dev/null 2>&1; then
  if [ "$(id -u)" -eq 0 ]; then sudo=(); else sudo=(sudo); fi
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends ffmpeg >/dev/null
fi
cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DHOST_TESTS=OFF >/dev/null
cmake --build build/bench -j "$(nproc)"
results=$(mktemp)
trap 'rm -f "$results"' EXIT
for bench in build/bench/bench/*_bench; do
  echo "== $(basename "$bench")"
  "$bench" "$@" | tee -a "$results"
done

value() {  # value RATIO|FIGURE name -> the figure, or "n/a"
  awk -v kind="$1" -v name="$2" '$1 == kind && $2 == name { v = $3 } END { print (v == "" ? "n/a" : v) }' "$results"
}
control() {  # control name -> each side against a copy of itself, or "n/a"
  awk -v name="$1" '$1 == "CONTROL" && $2 == name { v = $3 " " $4 " " $5 " " $6 " " $7 } END { print (v == "" ? "n/a" : v) }' "$results"
}
echo
echo "| figure | now | goal |"
echo "|---|---|---|"
echo "| glass → packet p50 at 1080p, vs ffmpeg x11grab + libx264; painter at $(value FIGURE painter_rate) a second | $(value RATIO glass_to_packet_p50_1080p)× | < 0.8× |"
echo "| glass → decoded p50, vs the same ffmpeg pipeline; painter at $(value FIGURE painter_rate) a second | $(value RATIO glass_to_decoded_p50_1080p)× | ≤ 0.45× |"
echo "| the same two, painter at $(value FIGURE painter_rate_fast_painter) a second (faster than either side grabs) | $(value RATIO glass_to_packet_p50_1080p_fast_painter)× / $(value RATIO glass_to_decoded_p50_1080p_fast_painter)× | — / ≤ 0.7× |"
echo "| the host's capture → send p50, painter at $(value FIGURE painter_rate) / $(value FIGURE painter_rate_fast_painter) a second | $(value FIGURE host_capture_to_send_p50) / $(value FIGURE host_capture_to_send_p50_fast_painter) ms | — |"
echo "| torn pictures (two moments of the screen in one), painter at $(value FIGURE painter_rate) / $(value FIGURE painter_rate_fast_painter) a second | $(value FIGURE torn_pictures_percent) / $(value FIGURE torn_pictures_percent_fast_painter) % | 0 |"
echo "| seal + open, 1 MiB records, vs raw AES-256-GCM | $(value RATIO seal_open_1024KiB)× | ≥ 0.9× |"
echo "| framed transport write + read, 64 KiB / 1 MiB frames, vs a plain socket loop | $(value RATIO transport_write_read_64KiB)× / $(value RATIO transport_write_read_1024KiB)× | ≥ 0.9× |"
echo "| the same: per-pair spread (p10–p90) and each side against a copy of itself (median, p10–p90), 64 KiB / 1 MiB | $(control transport_write_read_64KiB) / $(control transport_write_read_1024KiB) | ≈ 1 |"
echo "| sealed 16 KiB messages through the relay on loopback, vs a direct TCP link | $(value RATIO relayed_vs_direct_sealed_16KiB)× | ≥ 0.7× |"
echo "| the Mac's CPU per MiB of those messages, relayed / direct (the fake relay's own work left out) | $(value FIGURE mac_cpu_ms_per_MiB_relayed) / $(value FIGURE mac_cpu_ms_per_MiB_direct) ms | — |"
echo "| receiving a 1 GiB file through the sealed file link, vs a plain loopback copy to disk | $(value RATIO file_receive_1GiB)× | ≥ 0.8× |"
echo "| full authenticated sessions through the host's listener, one phone at a time / four phones at once | $(value FIGURE sessions_per_host_cpu_second) / $(value FIGURE sessions_per_host_cpu_second_4_at_once) per host core-second | ≥ 2,000 |"
echo "| the same, one phone at a time on video links, each closed before any picture | $(value FIGURE sessions_per_host_cpu_second_video) per host core-second | ≥ 2,500 |"
echo "| the same socket exchange against a server that does nothing else (the kernel's part), the same two ways | $(value FIGURE bare_socket_sessions_per_core_second) / $(value FIGURE bare_socket_sessions_per_core_second_4_at_once) per core-second | — |"
echo "| the host's side of a handshake, every crypto call / the four curve operations alone | $(value FIGURE handshake_host_side_us) / $(value FIGURE handshake_curve_floor_us) µs per session | — |"
echo "| the curve operations through the host vs OpenSSL 3's EVP: X25519 generate / agree, Ed25519 sign / verify | $(value RATIO x25519_generate_us)× / $(value RATIO x25519_agree_us)× / $(value RATIO ed25519_sign_us)× / $(value RATIO ed25519_verify_us)× time | — |"
echo "| a session's smaller crypto steps vs the host's old way: X25519 generate (Edwards + map vs the ladder) / SHA-256 of the transcript / an HMAC / the finished tag and traffic keys | $(value RATIO x25519_generate_vs_ladder_us)× / $(value RATIO sha256_transcript_us)× / $(value RATIO hmac_sha256_us)× / $(value RATIO session_derivations_us)× time | — |"
echo
echo "| host memory (RSS) | MiB |"
echo "|---|---|"
echo "| idle | $(value FIGURE host_rss_idle) |"
echo "| with a phone | $(value FIGURE host_rss_with_phone) |"
echo "| streaming 1080p | $(value FIGURE host_rss_streaming_1080p) |"
echo "| 30 s after streaming ends (goal ≤ 1.2 × with a phone, before it: $(value FIGURE host_rss_after_streaming_vs_before) ×) | $(value FIGURE host_rss_30s_after_streaming) |"
echo
echo "| host CPU, window idle (Xvfb, software GL) | % of a core | goal |"
echo "|---|---|---|"
echo "| Home, glow drifting | $(value FIGURE window_cpu_idle_glow_visible) | ≤ 10 |"
echo "| sign-in screen | $(value FIGURE window_cpu_idle_sign_in) | ≤ 10 |"
echo "| pairing code screen | $(value FIGURE window_cpu_idle_pairing_code) | ≤ 2 |"
echo "| a sheet over the sidebar | $(value FIGURE window_cpu_idle_sheet) | ≤ 2 |"
echo "| another window over the whole window | $(value FIGURE window_cpu_idle_covered) | ≤ 0.5 |"
echo "| minimised | $(value FIGURE window_cpu_idle_minimised) | ≤ 0.5 |"
echo "| every window hidden | $(value FIGURE window_cpu_idle_all_hidden) | ≤ 0.5 |"
echo "| visible under reduce motion (nothing moves) | $(value FIGURE window_cpu_idle_reduce_motion) | ≤ 0.3 |"
echo "| a task running: Home and the HUD | $(value FIGURE window_cpu_task_running) | ≤ 15 |"
echo
echo "| windowed host | now | goal |"
echo "|---|---|---|"
echo "| RSS after opening every page | $(value FIGURE window_rss_every_page) MiB | ≤ 120 MiB |"
echo "| private memory after opening every page (Private_Dirty; Pss $(value FIGURE window_pss_every_page) MiB) | $(value FIGURE window_private_every_page) MiB | ≤ 100 MiB |"
echo "| full sessions per host core-second, windowed / headless | $(value FIGURE sessions_per_host_cpu_second_windowed) / $(value FIGURE sessions_per_host_cpu_second) ($(value FIGURE sessions_windowed_vs_headless) ×) | windowed ≥ 0.8 × headless |"
echo "| RSS once the window closed | $(value FIGURE window_rss_closed) MiB | — |"
echo
echo "| sea at 1200 × 780, software GL | CPU ms per frame |"
echo "|---|---|"
echo "| 7 noise layers | $(value FIGURE sea_cpu_ms_per_frame_7_layers) |"
echo "| 4 noise layers (fewer than 6 processors) | $(value FIGURE sea_cpu_ms_per_frame_4_layers) |"
echo "| 7 noise layers, a quarter of each side, scaled up | $(value FIGURE sea_cpu_ms_per_frame_7_layers_at_25_percent) |"
echo "| 4 noise layers, a quarter of each side, scaled up | $(value FIGURE sea_cpu_ms_per_frame_4_layers_at_25_percent) |"
echo "| 7 noise layers, the processor's picture scaled up (as a software rasteriser draws it) | $(value FIGURE sea_cpu_ms_per_frame_7_layers_software_picture) |"
echo "| 4 noise layers, the processor's picture scaled up | $(value FIGURE sea_cpu_ms_per_frame_4_layers_software_picture) |"
echo "| the scaled sea against the full one: mean / largest channel difference (of 255) | $(value FIGURE sea_scaled_mean_channel_difference) / $(value FIGURE sea_scaled_largest_channel_difference) |"
echo "| the processor's picture against the full one: mean / largest channel difference (of 255) | $(value FIGURE sea_software_picture_mean_channel_difference) / $(value FIGURE sea_software_picture_largest_channel_difference) |"
