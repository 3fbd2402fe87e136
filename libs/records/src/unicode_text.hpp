#pragma once
#include "records/unicode_text.hpp"
