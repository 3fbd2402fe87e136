#pragma once
// A command's arguments as one record: its fields are the argument keys, read in their declared order
// with the command surface's reader, so each command names its keys and their types once and the
// interface's idea of them can be checked against the record's shape.
#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "jsonrec/codec.hpp"
#include "jsonrec/shape.hpp"

namespace app_core::commands {

// A command's argument record lists its keys beside its members, in the order they are read:
//   struct DeleteTagArgs {
//       std::string id;
//       bool force = false;
//       static constexpr auto arg_fields = std::make_tuple(jsonrec::field("id", &DeleteTagArgs::id),
//                                                          jsonrec::field("force", &DeleteTagArgs::force));
//   };
// A std::optional member may be left out or null (both read as none).
template <class T>
concept ArgsRecord = requires { T::arg_fields; };

// The arguments of a command that takes none.
struct NoArgs {
    static constexpr std::tuple<> arg_fields{};
};
// The arguments many commands share: one session, one item by id, one request record.
struct SessionArgs {
    std::string session_id;
    static constexpr auto arg_fields = std::make_tuple(jsonrec::field("sessionId", &SessionArgs::session_id));
};
struct SessionMarkdownArgs {
    std::string session_id;
    std::string markdown;
    static constexpr auto arg_fields = std::make_tuple(jsonrec::field("sessionId", &SessionMarkdownArgs::session_id),
                                                       jsonrec::field("markdown", &SessionMarkdownArgs::markdown));
};
// One speaker of a session: its cluster.
struct ClusterArgs {
    std::string session_id;
    std::uint32_t cluster_id = 0;
    static constexpr auto arg_fields = std::make_tuple(jsonrec::field("sessionId", &ClusterArgs::session_id),
                                                       jsonrec::field("clusterId", &ClusterArgs::cluster_id));
};
struct IdArgs {
    std::string id;
    static constexpr auto arg_fields = std::make_tuple(jsonrec::field("id", &IdArgs::id));
};
// The name of a lone argument, given as a template argument: OneArg<"path", std::string>.
template <std::size_t N>
struct ArgKey {
    char text[N];
    consteval ArgKey(const char (&key)[N]) {
        for (std::size_t i = 0; i < N; ++i) text[i] = key[i];
    }
    constexpr std::string_view view() const { return {text, N - 1}; }
};
template <ArgKey Key, class T>
struct OneArg {
    T value;
    static constexpr auto arg_fields = std::make_tuple(jsonrec::field(Key.view(), &OneArg::value));
};
template <class Request>
struct ReqArgs {
    Request req;
    static constexpr auto arg_fields = std::make_tuple(jsonrec::field("req", &ReqArgs::req));
};

std::unexpected<nlohmann::json> arg_error(std::string_view command, std::string_view arg, std::string_view reason);
// The value under KEY; the argument error when it is missing or the call carried raw bytes (a binary
// JSON value) instead of keyed arguments.
std::expected<const nlohmann::json*, nlohmann::json> find_arg(std::string_view command, const nlohmann::json& args, std::string_view key);

namespace detail {

// Reads one field of the argument record; false, with ERROR set, when the call's value does not do.
// A field that may be left out reads as none (or its default) when the key is absent, unless the call
// carried raw bytes, which no keyed argument can be read from.
template <class F, class Args>
bool read_arg_field(std::string_view command, const nlohmann::json& args, const F& f, Args& out, std::optional<nlohmann::json>& error) {
    const bool absent = !args.is_binary() && (!args.is_object() || !args.contains(f.key));
    if (absent && f.presence == jsonrec::Presence::Optional) return true;
    if (absent && f.presence == jsonrec::Presence::Default) {
        jsonrec::detail::set_default(f, out);
        return true;
    }
    auto found = find_arg(command, args, f.key);
    if (!found) {
        error = std::move(found.error());
        return false;
    }
    try {
        // A field codec may read the parsed value itself (a secret, which is not to be copied).
        if constexpr (requires { F::CodecT::read_arg(**found, out.*(f.member)); }) {
            F::CodecT::read_arg(**found, out.*(f.member));
        } else {
            jsonrec::Node root = jsonrec::node_from_json(**found);
            jsonrec::TreeIn in(root, jsonrec::TreeIn::Mode::Value);
            F::CodecT::read(in, out.*(f.member));
        }
    } catch (const jsonrec::Failure& failure) {
        error = arg_error(command, f.key, failure.message).error();
        return false;
    }
    return true;
}

}  // namespace detail

// The arguments of COMMAND read into its record, field by field in declared order; the first that
// fails is the argument error: "invalid args `<key>` for command `<command>`: <reason>".
template <class Args>
std::expected<Args, nlohmann::json> read_args(std::string_view command, const nlohmann::json& args) {
    Args out{};
    std::optional<nlohmann::json> error;
    std::apply([&](const auto&... f) { (void)(detail::read_arg_field(command, args, f, out, error) && ...); }, jsonrec::Record<Args>::fields);
    if (error) return std::unexpected(std::move(*error));
    return out;
}

// The shape of a command's arguments (jsonrec/shape.hpp): a record whose fields are the keys.
using ArgsShape = nlohmann::ordered_json (*)();
template <class Args>
nlohmann::ordered_json args_shape() {
    return jsonrec::shape_of<Args>();
}

}  // namespace app_core::commands

template <class T>
    requires app_core::commands::ArgsRecord<T>
struct jsonrec::Record<T> {
    static constexpr std::string_view name = "arguments";
    static constexpr auto fields = T::arg_fields;
};
