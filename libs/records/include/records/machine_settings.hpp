#pragma once
// The settings that belong to one computer: the per-machine settings file, each value of the older
// `machines` map of settings.json, and the machine settings answers of the command surface.
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <expected>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "jsonrec/codec.hpp"
#include "records/settings_enums.hpp"

namespace records {

inline constexpr uint16_t DEFAULT_MCP_PORT = 32479;
// The fixed text that a machine-mode vault's passphrase starts with. It is part of the key of every
// such vault, so every build keeps this default.
inline constexpr std::string_view DEFAULT_MACHINE_PASSPHRASE_PREFIX = "tamsu-machine-v1:";
// A per-machine file may replace that text under this key. It is no field of the record: it stays among
// the kept unknown members, where no settings command changes it, and only the vault reads it.
inline constexpr std::string_view MACHINE_PASSPHRASE_PREFIX_KEY = "machine_passphrase_prefix";

// Unknown members, kept and written back in ascending byte order of their keys.
using ExtraMembers = std::map<std::string, nlohmann::json>;

struct ParakeetTune {
    uint32_t window_s = 15;
    uint32_t hop_s = 5;
    uint32_t margin_s = 8;
    uint64_t encoder_threads = 4;
    bool spin = false;
    bool operator==(const ParakeetTune&) const = default;
};

struct WhisperTune {
    std::optional<std::string> language;
    uint32_t window_cap_s = 30;
    uint32_t threads = 0;  // 0 leaves the count to the engine builder
    std::optional<std::vector<int64_t>> hop_ladder_ms;
    bool operator==(const WhisperTune&) const = default;
};

struct AsrSettings {
    std::optional<std::string> active;  // a model id of the speech-model catalog
    ParakeetTune parakeet;
    WhisperTune whisper;
    bool faint_audio_marker = true;
    ExtraMembers extra;
    bool operator==(const AsrSettings&) const = default;
};

struct MachineSettings {
    std::optional<std::string> default_mic_key;
    std::optional<uint32_t> default_mic_source_id;
    AecModeOverride aec_mode_override = AecModeOverride::auto_;
    bool show_live_captions = true;
    bool denoise_enabled = false;
    DebugLevel debug_level = DebugLevel::off;
    std::string diarizer = "kmeans";
    AsrSettings asr;
    float ui_zoom = 1.0f;
    std::optional<std::string> css_theme;
    std::string appearance = "system";
    bool mcp_enabled = false;
    uint16_t mcp_port = DEFAULT_MCP_PORT;
    bool mcp_allow_write = false;
    ExtraMembers extra;

    bool operator==(const MachineSettings&) const = default;

    // The command surface's reader (keys in ascending byte order) and compact writer.
    static std::expected<MachineSettings, std::string> deserialize_app(const nlohmann::json& value);
    std::string serialize_app() const;
};

// Answers of machine_settings / update_machine_settings and of set_diarizer / diarizer_status;
// `machine` is the machine name.
struct MachineSettingsAnswer {
    std::string machine;
    MachineSettings settings;
    bool operator==(const MachineSettingsAnswer&) const = default;
    std::string serialize() const;
};

struct DiarizerChoiceAnswer {
    std::string machine;
    std::string choice;
    bool operator==(const DiarizerChoiceAnswer&) const = default;
    std::string serialize() const;
};

// The per-machine file requires objects for `parakeet` and `whisper`; the command surface also takes
// the array form.
template <class T>
struct ObjectInFilesCodec {
    template <class In>
    static void read(In& in, T& out) {
        if constexpr (!In::kIpc)
            if (in.peek() != jsonrec::Kind::Object) in.fail_invalid_type(jsonrec::Record<T>::name);
        jsonrec::read_value(in, out);
    }
    static void write(jsonrec::Writer& w, const T& v) { jsonrec::write_value(w, v); }
};

// The interface zoom as a 32-bit float. Any JSON number is taken; one beyond that range is held as the
// largest float of its sign, since infinity would be written as null and leave a file that no longer reads.
struct ZoomCodec {
    template <class In>
    static void read(In& in, float& out) {
        if (in.peek() != jsonrec::Kind::Number) in.fail_invalid_type("f32");
        jsonrec::Number n = in.read_number();
        switch (n.type) {
            case jsonrec::Number::Type::U64: out = static_cast<float>(n.u); return;
            case jsonrec::Number::Type::I64: out = static_cast<float>(n.i); return;
            case jsonrec::Number::Type::F64:
                out = static_cast<float>(n.f);
                if (!std::isfinite(out)) out = std::copysign(std::numeric_limits<float>::max(), static_cast<float>(n.f));
                return;
        }
    }
    static void write(jsonrec::Writer& w, float v) { w.f32(v); }
};

}  // namespace records

template <>
struct jsonrec::Record<records::ParakeetTune> {
    using T = records::ParakeetTune;
    static constexpr std::string_view name = "struct ParakeetTune";
    static constexpr auto fields = std::make_tuple(
        field("window_s", &T::window_s).with_default(+[] { return uint32_t{15}; }),
        field("hop_s", &T::hop_s).with_default(+[] { return uint32_t{5}; }),
        field("margin_s", &T::margin_s).with_default(+[] { return uint32_t{8}; }),
        field("encoder_threads", &T::encoder_threads).with_default(+[] { return uint64_t{4}; }).codec<UsizeCodec>(),
        field("spin", &T::spin).with_default());
};

template <>
struct jsonrec::Record<records::WhisperTune> {
    using T = records::WhisperTune;
    static constexpr std::string_view name = "struct WhisperTune";
    static constexpr auto fields =
        std::make_tuple(field("language", &T::language).with_default(),
                        field("window_cap_s", &T::window_cap_s).with_default(+[] { return uint32_t{30}; }),
                        field("threads", &T::threads).with_default(), field("hop_ladder_ms", &T::hop_ladder_ms).with_default());
};

template <>
struct jsonrec::Record<records::AsrSettings> {
    using T = records::AsrSettings;
    static constexpr std::string_view name = "struct AsrSettings";
    static constexpr auto fields = std::make_tuple(
        field("active", &T::active),
        field("parakeet", &T::parakeet).with_default().codec<records::ObjectInFilesCodec<records::ParakeetTune>>(),
        field("whisper", &T::whisper).with_default().codec<records::ObjectInFilesCodec<records::WhisperTune>>(),
        field("faint_audio_marker", &T::faint_audio_marker).with_default(+[] { return true; }));
    static constexpr auto extra = &T::extra;
};

template <>
struct jsonrec::Record<records::MachineSettings> {
    using T = records::MachineSettings;
    static constexpr std::string_view name = "struct MachineSettings";
    static constexpr auto fields = std::make_tuple(
        field("default_mic_key", &T::default_mic_key), field("default_mic_source_id", &T::default_mic_source_id),
        field("aec_mode_override", &T::aec_mode_override).with_default(),
        field("show_live_captions", &T::show_live_captions).with_default(+[] { return true; }),
        field("denoise_enabled", &T::denoise_enabled).with_default(),
        field("debug_level", &T::debug_level).with_default(),
        field("diarizer", &T::diarizer).with_default(+[] { return std::string("kmeans"); }),
        field("asr", &T::asr).with_default(), field("ui_zoom", &T::ui_zoom).with_default(+[] { return 1.0f; }).codec<records::ZoomCodec>(),
        field("css_theme", &T::css_theme),
        field("appearance", &T::appearance).with_default(+[] { return std::string("system"); }),
        field("mcp_enabled", &T::mcp_enabled).with_default(),
        field("mcp_port", &T::mcp_port).with_default(+[] { return records::DEFAULT_MCP_PORT; }),
        field("mcp_allow_write", &T::mcp_allow_write).with_default());
    static constexpr auto extra = &T::extra;
};

template <>
struct jsonrec::Record<records::MachineSettingsAnswer> {
    using T = records::MachineSettingsAnswer;
    static constexpr std::string_view name = "struct MachineSettingsAnswer";
    static constexpr auto fields = std::make_tuple(field("machine", &T::machine), field("settings", &T::settings));
};

template <>
struct jsonrec::Record<records::DiarizerChoiceAnswer> {
    using T = records::DiarizerChoiceAnswer;
    static constexpr std::string_view name = "struct DiarizerChoiceAnswer";
    static constexpr auto fields = std::make_tuple(field("machine", &T::machine), field("choice", &T::choice));
};
