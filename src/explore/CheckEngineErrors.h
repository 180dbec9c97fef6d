// The exception class of exploring and its check engine: failures of the engine's own
// bookkeeping, which callers report and never retry.
#pragma once

#include "platform/Exceptions.h"

namespace twk {

class TCheckEngineException : public ETwkException {
public:
  using ETwkException::ETwkException;
};

}  // namespace twk
