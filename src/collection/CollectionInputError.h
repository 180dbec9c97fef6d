// The error of a text a person gave (on the command line, in a dialog) that names nothing the
// collection has or can have: a folder path, a special folder, a time unit. Its message says what
// was wrong and quotes the text; nothing was changed.
#pragma once

#include "platform/Exceptions.h"

namespace twk {

class ECollectionInputError : public ETwkException {
public:
  using ETwkException::ETwkException;
};

}  // namespace twk
