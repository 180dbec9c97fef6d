/*
 * Registers a fetch subcommand that requests one URL without opening a collection and prints the
 * reply as lines or as one JSON object. Parsing the command line only fills a shared argument
 * record and stores a closure in Action; the request is made when that closure runs. The fetched
 * page then goes to one of two printers, which read the same reply fields and parser lists.
 */
#include "cli/FetchCommand.h"

#include <iostream>
#include <memory>

#include "cli/CollectionOutput.h"
#include "explore/PageFetch.h"
#include "platform/DateTimes.h"
#include "platform/DebugLog.h"
#include "settings/AppSettings.h"

namespace twk::cli {

namespace {

struct TFetchArgs {
  std::string Url;
  std::string CaFile;
  bool Info = false;
  bool Json = false;
};

// A date of zero or below counts as unknown and gives an empty text, so PrintPage shows an empty
// field. PageJson tests for the same case itself, to write null instead.
std::string DateText(TDateTime Value) { return Value > 0 ? FormatFilterDateTime(Value) : std::string(); }

// The keys appear in the order they are assigned, because ordered_json keeps insertion order.
// Page.Parsed is not consulted, so the list keys are present after an --info fetch too.
nlohmann::ordered_json PageJson(const TFetchedPage& Page) {
  const TURL& Url = *Page.Content.UrlItem();
  const TMyParser& P = Page.Content.ContentParser;
  nlohmann::ordered_json J;
  J["status"] = Page.StatusCode;
  J["statusText"] = Page.StatusText;
  J["url"] = Url.URI();
  J["realLocation"] = Page.UrlInfo.RealLocation;
  J["contentType"] = Page.UrlInfo.ContentType;
  J["contentLength"] = Page.UrlInfo.ContentLength;
  // The bytes held here, which can differ from contentLength, for instance when the content was
  // cut.
  J["size"] = Page.Content.ContentData.size();
  J["truncated"] = Page.Truncated;
  // Both arms are wrapped in ordered_json because the conditional operator needs one common type
  // for a text and a null.
  J["lastModified"] = Page.UrlInfo.LastModified > 0 ? nlohmann::ordered_json(DateText(Page.UrlInfo.LastModified))
                                                    : nlohmann::ordered_json(nullptr);
  J["title"] = Page.UrlInfo.Title;
  J["charset"] = Url.Charset();
  J["description"] = Url.WebDescription();
  J["keywords"] = Url.WebKeywords();
  J["frames"] = P.FrameUrls.Strings();
  J["styleSheets"] = P.StyleSheetUrls.Strings();
  J["images"] = P.ImageUrls.Strings();
  J["links"] = P.LinkUrls.Strings();
  auto Lines = nlohmann::ordered_json::array();
  for (size_t I = 0; I < P.TextLines.Count(); ++I) Lines.push_back(P.TextLines[I]);
  J["text"] = std::move(Lines);
  return J;
}

void PrintPage(const TFetchedPage& Page, bool Info) {
  const TURL& Url = *Page.Content.UrlItem();
  const TMyParser& P = Page.Content.ContentParser;
  auto Field = [](const char* Name, const std::string& Value) { std::cout << Name << ": " << FieldText(Value) << "\n"; };
  // Gives "200 OK", or just "200" when there is no status text.
  Field("Status", std::to_string(Page.StatusCode) + (Page.StatusText.empty() ? "" : " " + Page.StatusText));
  Field("URL", Page.UrlInfo.RealLocation);
  Field("Content-Type", Page.UrlInfo.ContentType);
  Field("Content-Length", std::to_string(Page.UrlInfo.ContentLength));
  Field("Size", std::to_string(Page.Content.ContentData.size()) +
                    (Page.Truncated ? " bytes, cut at the size limit" : " bytes"));
  Field("Last-Modified", DateText(Page.UrlInfo.LastModified));
  Field("Title", Page.UrlInfo.Title);
  // What follows comes from the parser, so it is left out for a fast check and for content that
  // was not parsed.
  if (Info || !Page.Parsed) return;
  Field("Charset", Url.Charset());
  Field("Description", Url.WebDescription());
  Field("Keywords", Url.WebKeywords());
  auto List = [](const char* Name, const std::vector<std::string>& Items) {
    std::cout << Name << ": " << Items.size() << "\n";
    for (const std::string& Item : Items) std::cout << "  " << FieldText(Item) << "\n";
  };
  List("Frames", P.FrameUrls.Strings());
  List("Style sheets", P.StyleSheetUrls.Strings());
  List("Images", P.ImageUrls.Strings());
  List("Links", P.LinkUrls.Strings());
  std::cout << "Text lines: " << P.TextLines.Count() << "\n";
  for (size_t I = 0; I < P.TextLines.Count(); ++I) std::cout << "  " << FieldText(P.TextLines[I]) << "\n";
}

}  // namespace

void RegisterFetchCommand(CLI::App& App, TCommandAction& Action) {
  // CLI11 writes into this record while it parses, and both lambdas below hold the pointer, so the
  // record outlives this function.
  auto Args = std::make_shared<TFetchArgs>();
  CLI::App* Fetch = App.add_subcommand(
      "fetch", "Fetch one URL the way exploring does and print what it found: the reply, then frames, style "
               "sheets, images, links and text lines");
  Fetch->add_option("URL", Args->Url, "http, https, file or res URL")->required();
  Fetch->add_flag("--info", Args->Info, "Only the headers and the first 2048 bytes (the fast check)");
  Fetch->add_flag("--json", Args->Json, "One JSON object");
  Fetch->add_option("--ca-file", Args->CaFile, "Trust the certificate authorities in this PEM file instead of the system's");
  // Action is captured by reference here, so the caller's object must still exist when the command
  // line is parsed. The inner closure holds only Args.
  Fetch->callback([&Action, Args] {
    Action = [Args] {
      RequireUtf8(Args->Url, "The URL");
      TFetchOptions Options;
      Options.InfoOnly = Args->Info;
      Options.CaFile = Args->CaFile;
      Options.Settings = &ConnectionSettings();
      // "/DETLOG" shows the connection's own log on standard error.
      if (StartSwitches().DetLog) Options.OnLog = [](const std::string& Text) { PrintError(Text); };
      const std::unique_ptr<TFetchedPage> Page = FetchPage(TrimBlanks(Args->Url), Options);
      if (Args->Json)
        std::cout << JsonText(PageJson(*Page)) << "\n";
      else
        PrintPage(*Page, Args->Info);
    };
  });
}

}  // namespace twk::cli
