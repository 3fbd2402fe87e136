#pragma once
// A private sound server for integration tests: each harness runs its own `pulseaudio` daemon in a fresh
// temporary folder with an anonymous native socket, so suites can run in parallel without touching the
// user's server. Speakers are null sinks; microphones are null-sink monitors remapped as sources and fed
// from WAV files that the test generates. The daemon is stopped by its pid when the harness goes away, and
// dies with the thread that started it if the test process is killed.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "testing/temp_dir.hpp"

namespace testing_support {

// Runs a program with the given extra environment and waits for it (bounded); its standard output, or
// "<program> exited with N: <standard error>".
std::expected<std::string, std::string> run_program(const std::vector<std::string>& argv,
                                                    const std::vector<std::string>& extra_env = {},
                                                    std::chrono::milliseconds timeout = std::chrono::seconds(10));

struct VirtualMic {
    std::string source_name;  // the microphone as the server names it
    std::string feed_sink;    // the null sink whose monitor it remaps
    std::uint32_t feed_module = 0;
    std::uint32_t source_module = 0;
    pid_t feeder = -1;  // the player writing the WAV into the feed sink
};

class PulseHarness {
public:
    static std::expected<std::unique_ptr<PulseHarness>, std::string> start();
    ~PulseHarness();
    PulseHarness(const PulseHarness&) = delete;
    PulseHarness& operator=(const PulseHarness&) = delete;

    // "unix:<folder>/native": what clients pass as the server (or put in PULSE_SERVER).
    std::string server() const;
    const std::filesystem::path& dir() const { return dir_.path(); }
    pid_t pid() const { return pid_; }
    std::string daemon_log() const;
    // The environment entries (HOME, XDG_RUNTIME_DIR, PULSE_SERVER) that point a client at this daemon.
    std::vector<std::string> client_env() const;

    // Stops every feeder and the daemon (TERM, KILL after 3 s), waiting for each. Idempotent.
    void stop();
    // Stops the daemon and starts a fresh one on the same socket (every module loaded before is gone).
    std::expected<void, std::string> restart();

    std::expected<std::string, std::string> pactl(const std::vector<std::string>& args) const;
    std::expected<std::uint32_t, std::string> load_module(std::string_view name, std::string_view args) const;
    std::expected<void, std::string> unload_module(std::uint32_t index) const;
    // A null sink; `properties` are extra sink properties in the server's notation ("device.bus=bluetooth").
    std::expected<std::uint32_t, std::string> load_null_sink(std::string_view name, std::string_view description,
                                                              std::string_view properties = {}) const;
    // A microphone named `name` playing `wav` once from the moment it is loaded.
    std::expected<VirtualMic, std::string> load_virtual_mic(std::string_view name, std::string_view description,
                                                            const std::filesystem::path& wav);
    std::expected<void, std::string> unload_virtual_mic(const VirtualMic& mic);
    // Plays `wav` once into the sink (what an application playing sound does); the player's pid.
    std::expected<pid_t, std::string> play_into_sink(std::string_view sink, const std::filesystem::path& wav);
    // Makes `sink` the player's own choice by moving its stream to `via_sink` and back. A player that only
    // named a sink when it started follows the default output whenever that changes. The server takes a move
    // onto the default output as "follow the default", so `sink` must not be the default at that moment.
    std::expected<void, std::string> pin_player(pid_t player, std::string_view sink, std::string_view via_sink) const;
    std::expected<void, std::string> set_default_sink(std::string_view name) const;
    // Waits until `sink` holds less than `ahead` of audio already rendered. An idle null sink renders up to
    // 2 s of silence ahead, and a stream that starts then plays that much late, for as long as it plays,
    // while a recording of its monitor is on: a low-latency recording brings the sink down within 2 s.
    std::expected<void, std::string> settle_sink(std::string_view sink, std::chrono::milliseconds ahead,
                                                 std::chrono::milliseconds within) const;
    std::expected<void, std::string> set_default_source(std::string_view name) const;

    // WAV files generated in the harness folder: a sine tone, or speech from the speech synthesiser.
    std::expected<std::filesystem::path, std::string> make_tone_wav(std::string_view file_name, double frequency_hz,
                                                                    double seconds, int sample_rate = 16000) const;
    std::expected<std::filesystem::path, std::string> make_speech_wav(std::string_view file_name,
                                                                      std::string_view text) const;

private:
    PulseHarness() = default;
    std::expected<void, std::string> launch();
    void stop_child(pid_t pid, std::chrono::milliseconds grace);

    TempDir dir_;
    pid_t pid_ = -1;
    std::vector<pid_t> feeders_;
};

}  // namespace testing_support
