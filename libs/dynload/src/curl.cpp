// libcurl, opened with the first request (a provider, a feed, a webhook, a download).
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>

#include <cstdarg>

#include "dynload/library.hpp"

namespace {

// The functions below share this one Library, so whichever is called first opens libcurl, and
// handles made by one forwarder are valid in the others.
DYNLOAD_LIBRARY(curl, SONAME_CURL)

// Newer libcurl takes the URL handle of curl_url_get as const: the forwarder takes what the header declares.
template <class F>
struct FirstParameter;
// Matches a pointer to a function and picks out its first parameter type, so UrlGetHandle becomes
// CURLU* or const CURLU* as the installed header has it. The primary template has no body, so
// another kind of type fails to compile. decltype does not evaluate curl_url_get, so nothing is
// opened here.
template <class R, class First, class... Rest>
struct FirstParameter<R (*)(First, Rest...)> {
    using type = First;
};
using UrlGetHandle = FirstParameter<decltype(&::curl_url_get)>::type;

}  // namespace

// The macro suits functions with a fixed parameter list. The variadic ones are written out further
// down, because C++ cannot pass an ellipsis on to another function.
DYNLOAD_FORWARD(curl(), CURLcode, curl_global_init, (long flags), (flags))
DYNLOAD_FORWARD(curl(), CURL*, curl_easy_init, (void), ())
DYNLOAD_FORWARD(curl(), void, curl_easy_cleanup, (CURL * handle), (handle))
DYNLOAD_FORWARD(curl(), CURLcode, curl_easy_perform, (CURL * handle), (handle))
DYNLOAD_FORWARD(curl(), const char*, curl_easy_strerror, (CURLcode code), (code))
DYNLOAD_FORWARD(curl(), void, curl_free, (void* p), (p))
DYNLOAD_FORWARD(curl(), char*, curl_easy_unescape, (CURL * handle, const char* text, int length, int* out_length),
                (handle, text, length, out_length))
DYNLOAD_FORWARD(curl(), CURLMcode, curl_multi_add_handle, (CURLM * multi, CURL* handle), (multi, handle))
DYNLOAD_FORWARD(curl(), CURLMcode, curl_multi_remove_handle, (CURLM * multi, CURL* handle), (multi, handle))
DYNLOAD_FORWARD(curl(), CURLMcode, curl_multi_cleanup, (CURLM * multi), (multi))
DYNLOAD_FORWARD(curl(), CURLMsg*, curl_multi_info_read, (CURLM * multi, int* queued), (multi, queued))
DYNLOAD_FORWARD(curl(), CURLM*, curl_multi_init, (void), ())
DYNLOAD_FORWARD(curl(), CURLMcode, curl_multi_perform, (CURLM * multi, int* running), (multi, running))
DYNLOAD_FORWARD(curl(), CURLMcode, curl_multi_poll, (CURLM * multi, curl_waitfd* fds, unsigned int count, int timeout_ms, int* ret),
                (multi, fds, count, timeout_ms, ret))
DYNLOAD_FORWARD(curl(), CURLSHcode, curl_share_cleanup, (CURLSH * share), (share))
DYNLOAD_FORWARD(curl(), CURLSH*, curl_share_init, (void), ())
DYNLOAD_FORWARD(curl(), curl_slist*, curl_slist_append, (curl_slist * list, const char* data), (list, data))
DYNLOAD_FORWARD(curl(), void, curl_slist_free_all, (curl_slist * list), (list))
DYNLOAD_FORWARD(curl(), CURLU*, curl_url, (void), ())
DYNLOAD_FORWARD(curl(), void, curl_url_cleanup, (CURLU * url), (url))
DYNLOAD_FORWARD(curl(), CURLUcode, curl_url_get, (UrlGetHandle url, CURLUPart what, char** part, unsigned int flags), (url, what, part, flags))
DYNLOAD_FORWARD(curl(), CURLUcode, curl_url_set, (CURLU * url, CURLUPart what, const char* part, unsigned int flags), (url, what, part, flags))

// The option functions take one value whose type the option's number tells, as libcurl reads it.
extern "C" CURLcode curl_easy_setopt(CURL* handle, CURLoption option, ...) {
    // The pointer type keeps its ellipsis because a variadic function must be called through a
    // variadic type.
    static const auto set = curl().function<CURLcode (*)(CURL*, CURLoption, ...)>("curl_easy_setopt");
    va_list values;
    va_start(values, option);
    CURLcode code;
    // The option's range decides how the value is read. CURLOPT_TIMEOUT is 13 and is read as a
    // long, CURLOPT_URL is 10002 and is read as a pointer, CURLOPT_INFILESIZE_LARGE is 30115 and
    // is read as a curl_off_t, and blob options from 40000 up are pointers again. Callers must
    // pass exactly that type: a plain 1 in place of 1L is an int read as a long, which is
    // undefined.
    if (option < CURLOPTTYPE_OBJECTPOINT) code = set(handle, option, va_arg(values, long));
    else if (option >= CURLOPTTYPE_OFF_T && option < CURLOPTTYPE_BLOB) code = set(handle, option, va_arg(values, curl_off_t));
    else code = set(handle, option, va_arg(values, void*));
    va_end(values);
    return code;
}

// No choice by type is needed here, since the third argument is a pointer to where libcurl stores
// the answer, whatever the kind of answer.
extern "C" CURLcode curl_easy_getinfo(CURL* handle, CURLINFO info, ...) {
    static const auto get = curl().function<CURLcode (*)(CURL*, CURLINFO, ...)>("curl_easy_getinfo");
    va_list values;
    va_start(values, info);
    const CURLcode code = get(handle, info, va_arg(values, void*));
    va_end(values);
    return code;
}

extern "C" CURLSHcode curl_share_setopt(CURLSH* share, CURLSHoption option, ...) {
    static const auto set = curl().function<CURLSHcode (*)(CURLSH*, CURLSHoption, ...)>("curl_share_setopt");
    va_list values;
    va_start(values, option);
    CURLSHcode code;
    // These two options take a curl_lock_data value, which arrives as an int. The lock callbacks
    // and their user data are pointers and go through the other branch.
    if (option == CURLSHOPT_SHARE || option == CURLSHOPT_UNSHARE) code = set(share, option, va_arg(values, int));
    else code = set(share, option, va_arg(values, void*));
    va_end(values);
    return code;
}
