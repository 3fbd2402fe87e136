#pragma once
// The sealed envelope and its key-derivation parameters are the records of keys.vault.json.
#include "records/envelope.hpp"

namespace vault {

using records::Envelope;
using records::KdfParams;

}  // namespace vault
