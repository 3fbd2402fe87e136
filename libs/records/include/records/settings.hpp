#pragma once
// settings.json: the profile's shared settings, with the older per-machine members that are still
// read (and carried into a machine's own settings) but never written.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "jsonrec/codec.hpp"
#include "records/machine_settings.hpp"
#include "records/settings_enums.hpp"

namespace records {

inline constexpr uint32_t SETTINGS_SCHEMA_VERSION = 5;

// One value of settings.json's `machines`. An entry that does not read as MachineSettings (written by
// another build on another machine, say, or by hand with a member twice) costs the file nothing: it is
// kept as stored, members in their order and repeats included, written back unchanged, and nothing of
// it is used.
struct MachineEntry {
    MachineSettings settings;
    std::optional<jsonrec::Node> unread;  // the stored value of an entry that did not read

    bool operator==(const MachineEntry&) const = default;
};

struct Settings {
    uint32_t schema_version = SETTINGS_SCHEMA_VERSION;
    ExtraMembers extra;  // written right after schema_version
    std::optional<ProviderKind> default_summary_provider;
    std::optional<std::string> default_summary_prompt_id;
    std::optional<std::string> user_display_name;
    std::vector<std::string> nav_order;
    bool auto_update_check = true;
    uint64_t reminder_lead_seconds = 60;
    // Keyed by machine name; written only when not empty.
    std::map<std::string, MachineEntry> machines;
    std::map<std::string, nlohmann::json> live_captions_by_machine;
    std::map<std::string, std::string> diarizer_by_machine;

    // Older top-level per-machine members: read, never written.
    DebugLevel debug_level = DebugLevel::off;
    bool denoise_enabled = false;
    std::optional<std::string> whisper_model_path;
    float ui_zoom = 1.0f;
    uint16_t mcp_port = DEFAULT_MCP_PORT;
    std::optional<uint32_t> default_mic_source_id;
    bool mcp_enabled = false;
    bool mcp_allow_write = false;
    std::optional<std::vector<int64_t>> live_hop_ladder_ms;
    std::optional<AecModeOverride> aec_mode_override;

    bool operator==(const Settings&) const = default;

    // The command surface's reader (keys in ascending byte order) and compact writer (read_settings).
    static std::expected<Settings, std::string> deserialize_app(const nlohmann::json& value);
    std::string serialize_app() const;
};

}  // namespace records

template <>
struct jsonrec::Codec<records::MachineEntry> {
    template <class In>
    static void read(In& in, records::MachineEntry& out) {
        const Node stored = in.read_node();
        try {
            TreeIn entry(stored, In::kIpc ? TreeIn::Mode::Value : TreeIn::Mode::Content);
            read_value(entry, out.settings);
            out.unread.reset();
        } catch (const Failure&) {
            out.settings = {};
            out.unread = stored;
        }
    }
    // The command surface takes what the interface sends, the settings; anything else is kept unread.
    template <class Scope>
    static nlohmann::ordered_json shape(Scope& scope) {
        return shape_of<records::MachineSettings>(scope);
    }
    static void write(Writer& w, const records::MachineEntry& v) {
        if (v.unread)
            write_value(w, *v.unread);
        else
            write_value(w, v.settings);
    }
};

template <>
struct jsonrec::Record<records::Settings> {
    using T = records::Settings;
    template <class M>
    static constexpr bool never(const M&) {
        return true;
    }
    template <class M>
    static constexpr bool empty(const M& m) {
        return m.empty();
    }
    static constexpr std::string_view name = "struct Settings";
    static constexpr auto fields = std::make_tuple(
        field("schema_version", &T::schema_version).with_default(+[] { return records::SETTINGS_SCHEMA_VERSION; }),
        field("default_summary_provider", &T::default_summary_provider),
        field("default_summary_prompt_id", &T::default_summary_prompt_id),
        field("user_display_name", &T::user_display_name), field("nav_order", &T::nav_order).with_default(),
        field("auto_update_check", &T::auto_update_check).with_default(+[] { return true; }),
        field("reminder_lead_seconds", &T::reminder_lead_seconds).with_default(+[] { return uint64_t{60}; }),
        field("machines", &T::machines).with_default().omit_if(&empty<decltype(T::machines)>),
        field("live_captions_by_machine", &T::live_captions_by_machine)
            .with_default()
            .omit_if(&empty<decltype(T::live_captions_by_machine)>),
        field("diarizer_by_machine", &T::diarizer_by_machine).with_default().omit_if(&empty<decltype(T::diarizer_by_machine)>),
        field("debug_level", &T::debug_level).with_default().omit_if(&never<records::DebugLevel>),
        field("denoise_enabled", &T::denoise_enabled).with_default().omit_if(&never<bool>),
        field("whisper_model_path", &T::whisper_model_path).omit_if(&never<std::optional<std::string>>),
        field("ui_zoom", &T::ui_zoom).with_default(+[] { return 1.0f; }).codec<records::ZoomCodec>().omit_if(&never<float>),
        field("mcp_port", &T::mcp_port).with_default(+[] { return records::DEFAULT_MCP_PORT; }).omit_if(&never<uint16_t>),
        field("default_mic_source_id", &T::default_mic_source_id).omit_if(&never<std::optional<uint32_t>>),
        field("mcp_enabled", &T::mcp_enabled).with_default().omit_if(&never<bool>),
        field("mcp_allow_write", &T::mcp_allow_write).with_default().omit_if(&never<bool>),
        field("live_hop_ladder_ms", &T::live_hop_ladder_ms).omit_if(&never<std::optional<std::vector<int64_t>>>),
        field("aec_mode_override", &T::aec_mode_override).omit_if(&never<std::optional<records::AecModeOverride>>));
    static constexpr auto extra = &T::extra;
    static constexpr size_t extra_after = 1;
};
