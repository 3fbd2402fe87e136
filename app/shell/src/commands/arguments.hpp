/*
 * Gives the shell's command handlers typed arguments by pairing each key a page sends with a C++
 * member, through a constexpr arg_fields tuple. Commands with one argument mostly use a OneArg
 * alias, which carries the key as a template argument; the structs serve commands with several
 * keys. The finalize request goes another way: its codec takes the whole JSON node and leaves the
 * reading to from_node. Since keys are written out apart from the member names, a member can be
 * renamed freely, while changing a key changes what pages must send.
 */
#pragma once
// The argument records of the shell's commands: each names its keys and their types once, read for
// the handler before its body runs (bindings.cpp) and described to the pages' check.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include "app_core/commands/common/args.hpp"
#include "app_core/commands/finalize/stages.hpp"
#include "app_core/commands/recording/recording.hpp"
#include "jsonrec/node.hpp"
#include "records/import_requests.hpp"
#include "records/settings_enums.hpp"

namespace tamsu_app::commands {

using app_core::commands::ClusterArgs;
using app_core::commands::IdArgs;
using app_core::commands::OneArg;
using app_core::commands::ReqArgs;
using app_core::commands::SessionArgs;
using jsonrec::field;

using UrlArgs = OneArg<"url", std::string>;

// windows and meeting reminders
using ReminderArgs = OneArg<"title", std::string>;
using ReminderActionArgs = OneArg<"open", bool>;

// a download or a preview meter, named by the page's request id
using RequestArgs = OneArg<"requestId", std::string>;
struct DownloadArgs {
    std::string request_id;
    std::string id;
    // Both members are strings, so exchanging the two member pointers would still compile and hand
    // the handler the wrong id.
    static constexpr auto arg_fields = std::make_tuple(field("requestId", &DownloadArgs::request_id), field("id", &DownloadArgs::id));
};
struct MeterArgs {
    std::string request_id;
    // The zero is only the value before reading, so finding 0 here does not show that no source
    // was named.
    std::uint32_t source_id = 0;
    static constexpr auto arg_fields = std::make_tuple(field("requestId", &MeterArgs::request_id), field("sourceId", &MeterArgs::source_id));
};

using PortArgs = OneArg<"port", std::uint16_t>;

// speech levels and provider models
struct CalibrateArgs {
    std::uint32_t source_id = 0;
    std::string device;
    static constexpr auto arg_fields = std::make_tuple(field("sourceId", &CalibrateArgs::source_id), field("device", &CalibrateArgs::device));
};
// The level is optional because 0 dBFS is a real level, full scale, and so could not double as the
// sign for clearing.
struct LevelOverrideArgs {
    std::string device;
    std::optional<double> dbfs;  // none clears the override
    static constexpr auto arg_fields = std::make_tuple(field("device", &LevelOverrideArgs::device), field("dbfs", &LevelOverrideArgs::dbfs));
};
struct ProviderModelsArgs {
    // The braces give the enum its zero value instead of leaving it indeterminate until the key is
    // read.
    records::ProviderKind provider{};
    std::optional<std::string> api_key;  // empty counts as none
    std::optional<std::string> base_url;
    static constexpr auto arg_fields = std::make_tuple(field("provider", &ProviderModelsArgs::provider),
                                                       field("apiKey", &ProviderModelsArgs::api_key),
                                                       field("baseUrl", &ProviderModelsArgs::base_url));
};

// finalize: the request keeps its own reader, whose refusals the pages already know
struct FinalizeRequestCodec {
    static app_core::commands::finalize::FinalizeRequest from_node(const jsonrec::Node& node);
    template <class In>
    static void read(In& in, app_core::commands::finalize::FinalizeRequest& out) {
        // The value is taken as a complete node because from_node works on the whole request. Its
        // result replaces out entirely, and if it throws, out keeps its former value.
        out = from_node(in.read_node());
    }
    // Describes the request separately from from_node, and the compiler does not compare the two,
    // so a change to what is accepted has to be made in both.
    static nlohmann::ordered_json shape(jsonrec::ShapeScope& scope);
};
struct FinalizeArgs {
    app_core::commands::finalize::FinalizeRequest req;
    // The codec is attached to this field and not to the request type, so it applies only where a
    // field names it.
    static constexpr auto arg_fields = std::make_tuple(field("req", &FinalizeArgs::req).codec<FinalizeRequestCodec>());
};

// the active recording
using StartArgs = ReqArgs<app_core::commands::recording::StartRequest>;
using MutedArgs = OneArg<"muted", bool>;
using SourceArgs = OneArg<"sourceId", std::uint32_t>;
using RotationArgs = OneArg<"intervalSecs", std::uint64_t>;

// the session library
using ImportArgs = ReqArgs<records::ImportAudioRequest>;
struct SaveTextArgs {
    std::string path;
    std::string contents;
    static constexpr auto arg_fields = std::make_tuple(field("path", &SaveTextArgs::path), field("contents", &SaveTextArgs::contents));
};
struct CutArgs {
    std::string session_id;
    std::uint64_t cut_ms = 0;
    static constexpr auto arg_fields = std::make_tuple(field("sessionId", &CutArgs::session_id), field("cutMs", &CutArgs::cut_ms));
};

// speakers
struct SpeakerLabelArgs {
    std::string session_id;
    std::uint32_t cluster_id = 0;
    std::string display_name;
    // An optional keeps a missing address apart from an empty one, which a plain string could not
    // do.
    std::optional<std::string> email;
    static constexpr auto arg_fields = std::make_tuple(field("sessionId", &SpeakerLabelArgs::session_id),
                                                       field("clusterId", &SpeakerLabelArgs::cluster_id),
                                                       field("displayName", &SpeakerLabelArgs::display_name),
                                                       field("email", &SpeakerLabelArgs::email));
};
// Unlike SpeakerLabelArgs this has no cluster id, so a page names the session and the person but
// cannot pick the cluster.
struct AddSpeakerArgs {
    std::string session_id;
    std::string display_name;
    std::optional<std::string> email;
    std::optional<std::string> voiceprint_id;
    static constexpr auto arg_fields = std::make_tuple(field("sessionId", &AddSpeakerArgs::session_id),
                                                       field("displayName", &AddSpeakerArgs::display_name),
                                                       field("email", &AddSpeakerArgs::email),
                                                       field("voiceprintId", &AddSpeakerArgs::voiceprint_id));
};

}  // namespace tamsu_app::commands
