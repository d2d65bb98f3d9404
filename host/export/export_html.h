// `vgashow --export-html FILE`: writes the show as one self-contained web page, the machine and
// the player built for WebAssembly with the show's payload inside, from the page template that
// this binary carries (host/web/).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "pc/fm_driver_calls.h"

namespace host {

// The page template of this build: the page with its module and scripts, the title and the
// payload left as placeholders. Empty when the build had no web target.
std::string_view EmbeddedWebPage();
// Why the build carries no page (empty when it does).
std::string_view WebPageMissingReason();

// What a page carries: the show, and the machine it plays on as the command line chose it.
struct WebPageShow {
    std::span<const uint8_t> payload;
    std::span<const uint8_t> storedClosing;  // the show's own closing line, stored; or empty
    std::string title;
    std::string profile = "486";  // a name that --profile takes
    bool fmDriver = true;
    uint8_t fmInterrupt = pc::kFirstFmDriverVector;
    bool fastOpl = false;
};

// The template filled with the show; false with `error` when the build has no page or the
// template lacks a place for it.
bool WebPageWithShow(const WebPageShow& show, std::string& page, std::string& error);

// `source` (a page template) filled as WebPageWithShow fills the build's own.
bool FillWebPage(std::string_view source, const WebPageShow& show, std::string& page,
                 std::string& error);

// Writes the page to `path`; false with `error` when it cannot.
bool ExportWebPage(const std::string& path, const WebPageShow& show, std::string& error);

// `bytes` in base64, in lines of 76 characters.
std::string Base64(std::span<const uint8_t> bytes);

// The page title of a show: the name of the show file without its folder and extension, or
// "vgashow" for the built-in show.
std::string ShowTitle(const std::string& showFile);

}  // namespace host
