#pragma once
// Asio's completion token that hands back the error with the result; newer Asio moved it out of
// experimental and dropped the old header.
#if __has_include(<asio/as_tuple.hpp>)
#include <asio/as_tuple.hpp>
namespace live_asr {
using asio::as_tuple;
}
#else
#include <asio/experimental/as_tuple.hpp>
namespace live_asr {
using asio::experimental::as_tuple;
}
#endif
