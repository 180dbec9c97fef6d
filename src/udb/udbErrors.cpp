#include "udb/udbErrors.h"

#include <algorithm>
#include <map>
#include <vector>

#include "platform/DebugLog.h"
#include "platform/StrUtils.h"
#include "udb/udbLogger.h"

namespace twk {

namespace {

// The texts of TWK_UDB_ERRORS by code.
const std::map<int, std::string>& CatalogueMap() {
  static const std::map<int, std::string> Map = {
#define TWK_UDB_ERROR_TEXT(Name, Code, Text) {Name, Text},
      TWK_UDB_ERRORS(TWK_UDB_ERROR_TEXT)
#undef TWK_UDB_ERROR_TEXT
  };
  return Map;
}

std::string BuildMessage(int Code, const std::string& Context) {
  std::string Text = "The Brimvale database engine raised an error\r\n";
  const std::string& Message = UdbErrorMessage(Code);
  if (!Context.empty())
    Text += Format(" %s (error code #%d) - %s", Message.c_str(), Code, Context.c_str());
  else
    Text += Format(" (error code #%d). %s", Code, Message.c_str());
  return Text;
}

bool IsNameChar(char C) {
  return (C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z') || (C >= '0' && C <= '9') || C == '_';
}

// The scope name without its template arguments: "TCache<TPage>" gives "TCache".
std::string_view WithoutTemplateArguments(std::string_view Scope) {
  const size_t Open = Scope.find('<');
  return Open == std::string_view::npos ? Scope : Scope.substr(0, Open);
}

}  // namespace

std::string UdbCallerName(std::string_view FunctionName) {
  // GCC writes the arguments of a function template after the parameters: "T F(T) [with T = int]".
  const size_t With = FunctionName.find(" [with ");
  std::string Text(FunctionName.substr(0, With));
  // The anonymous namespace as GCC and clang write it.
  for (std::string_view Anonymous : {std::string_view("{anonymous}::"), std::string_view("(anonymous namespace)::")})
    for (size_t At = Text.find(Anonymous); At != std::string::npos; At = Text.find(Anonymous))
      Text.erase(At, Anonymous.size());

  // The qualified name runs from the last space before it (after the return type) to the first
  // "(" outside template arguments, which opens the parameters; a lambda's own part comes after
  // them ("F(int)::<lambda()>"), so the function that holds it is what remains. An operator's
  // name holds brackets and spaces of its own ("operator()", "operator<", "operator bool").
  size_t Begin = 0;
  size_t End = Text.size();
  int Depth = 0;
  for (size_t I = 0; I < Text.size(); ++I) {
    const char C = Text[I];
    if (Depth == 0 && Text.compare(I, 8, "operator") == 0 && (I == 0 || !IsNameChar(Text[I - 1])) &&
        (I + 8 == Text.size() || !IsNameChar(Text[I + 8]))) {
      const size_t AfterName = Text.compare(I + 8, 2, "()") == 0 ? I + 10 : I + 8;
      End = std::min(Text.find('(', AfterName), Text.size());
      break;
    }
    if (C == '<') {
      ++Depth;
    } else if (C == '>' && Depth > 0) {
      --Depth;
    } else if (Depth == 0 && C == ' ') {
      Begin = I + 1;
    } else if (Depth == 0 && C == '(') {
      End = I;
      break;
    }
  }
  const std::string_view Qualified = std::string_view(Text).substr(Begin, End - Begin);

  // The scopes, split at "::" outside template arguments; an operator is always the last part.
  std::vector<std::string_view> Parts;
  size_t PartBegin = 0;
  Depth = 0;
  for (size_t I = 0; I < Qualified.size(); ++I) {
    if (I == PartBegin && Qualified.compare(I, 8, "operator") == 0) break;
    if (Qualified[I] == '<') {
      ++Depth;
    } else if (Qualified[I] == '>' && Depth > 0) {
      --Depth;
    } else if (Depth == 0 && Qualified.compare(I, 2, "::") == 0) {
      Parts.push_back(Qualified.substr(PartBegin, I - PartBegin));
      PartBegin = I + 2;
      ++I;
    }
  }
  const std::string_view Last = Qualified.substr(PartBegin);

  // The program names its namespaces in lower case and its classes in Pascal case.
  std::string Name;
  for (std::string_view Part : Parts) {
    if (Part.empty() || (Part[0] >= 'a' && Part[0] <= 'z')) continue;
    Name.append(WithoutTemplateArguments(Part)).append(".");
  }
  Name.append(Last.compare(0, 8, "operator") == 0 ? Last : WithoutTemplateArguments(Last));
  return Name.empty() ? std::string(FunctionName) : Name;
}

bool UdbErrorCodeKnown(int Code) { return CatalogueMap().count(Code) != 0; }

bool IsLockTimeout(const std::exception& E) {
  const auto* Error = dynamic_cast<const EUdbDatabaseError*>(&E);
  return Error && Error->ErrorCode() == ueLockTimeout;
}

const std::string& UdbErrorMessage(int Code) {
  const auto& Map = CatalogueMap();
  auto It = Map.find(Code);
  if (It == Map.end()) It = Map.find(ueUnknown);
  return It->second;
}

EUdbDatabaseError::EUdbDatabaseError(int Code, std::string Caller, std::string Context)
    : ETwkException(BuildMessage(Code, Context)),
      FCode(Code),
      FCaller(std::move(Caller)),
      FContext(std::move(Context)),
      FCatalogueMessage(UdbErrorMessage(Code)) {}

void RaiseUdbError(int Code, const std::string& Context, TUdbCaller Caller, const std::string& ObjectName) {
  const std::string CallerName = UdbCallerName(Caller.function_name());
  DebugLogFmt("Exception:  Caller %20s ErrCode %5d [ErrContext %s]. CustomMsg %s", ObjectName.c_str(), Code,
              UdbErrorMessage(Code).c_str(), Context.c_str());
  TDBLogger::Instance().Log(
      CallerName, Format("Exception:  Caller %20s ErrCode %5d [ErrContext %s]. CustomMsg %s", ObjectName.c_str(), Code,
                         UdbErrorMessage(Code).c_str(), Context.c_str()));
  throw EUdbDatabaseError(Code, CallerName, Context);
}

}  // namespace twk
