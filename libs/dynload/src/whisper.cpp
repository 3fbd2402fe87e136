// whisper.cpp and ggml, opened with the first Whisper model.
#include <ggml-backend.h>
#include <ggml.h>
#include <whisper.h>

#include "dynload/library.hpp"

namespace {

// whisper.cpp is built on the ggml libraries, so opening it makes the loader bring them in as its
// dependencies. The separate accessors let the ggml functions be called before any whisper
// function.
DYNLOAD_LIBRARY(whisper, SONAME_WHISPER)
DYNLOAD_LIBRARY(ggml, SONAME_GGML)
DYNLOAD_LIBRARY(ggml_base, SONAME_GGML_BASE)

}  // namespace

// The parameter structures travel by value, so their layout in the header must match the installed
// library exactly. The context is loaded without a state, and whisper_init_state makes one for it;
// whisper_full_with_state leaves its segments in that state, where the functions ending in
// from_state read them. Segment text belongs to the state, so it must be copied before
// whisper_free_state.
DYNLOAD_FORWARD(whisper(), whisper_context_params, whisper_context_default_params, (void), ())
DYNLOAD_FORWARD(whisper(), whisper_full_params, whisper_full_default_params, (enum whisper_sampling_strategy strategy), (strategy))
DYNLOAD_FORWARD(whisper(), whisper_context*, whisper_init_from_file_with_params_no_state, (const char* path, whisper_context_params params),
                (path, params))
DYNLOAD_FORWARD(whisper(), whisper_state*, whisper_init_state, (whisper_context * ctx), (ctx))
DYNLOAD_FORWARD(whisper(), void, whisper_free, (whisper_context * ctx), (ctx))
DYNLOAD_FORWARD(whisper(), void, whisper_free_state, (whisper_state * state), (state))
DYNLOAD_FORWARD(whisper(), int, whisper_is_multilingual, (whisper_context * ctx), (ctx))
DYNLOAD_FORWARD(whisper(), int, whisper_full_with_state,
                (whisper_context * ctx, whisper_state* state, whisper_full_params params, const float* samples, int n_samples),
                (ctx, state, params, samples, n_samples))
DYNLOAD_FORWARD(whisper(), int, whisper_full_n_segments_from_state, (whisper_state * state), (state))
DYNLOAD_FORWARD(whisper(), int64_t, whisper_full_get_segment_t0_from_state, (whisper_state * state, int i), (state, i))
DYNLOAD_FORWARD(whisper(), int64_t, whisper_full_get_segment_t1_from_state, (whisper_state * state, int i), (state, i))
DYNLOAD_FORWARD(whisper(), const char*, whisper_full_get_segment_text_from_state, (whisper_state * state, int i), (state, i))
DYNLOAD_FORWARD(whisper(), void, whisper_log_set, (ggml_log_callback callback, void* user_data), (callback, user_data))
DYNLOAD_FORWARD(ggml(), void, ggml_backend_load_all, (void), ())
DYNLOAD_FORWARD(ggml_base(), void, ggml_log_set, (ggml_log_callback callback, void* user_data), (callback, user_data))
DYNLOAD_FORWARD(ggml_base(), int64_t, ggml_blck_size, (enum ggml_type type), (type))
DYNLOAD_FORWARD(ggml_base(), size_t, ggml_row_size, (enum ggml_type type, int64_t ne), (type, ne))
