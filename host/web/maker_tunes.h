// Tracker music in the maker page. libadplug's readers crash on some damaged files, and a crash
// inside WebAssembly (a trap, an abort) leaves its module instance unusable, so the page plays
// a tune in a second instance of this module, in a Worker (maker.js) that it stops after
// host::kRecordingSeconds and starts afresh after a crash. The make command's instance asks for
// a tune by failing a make with the tune kept; the page plays it in the Worker, hands the
// outcome back, and makes again, and make's tools give that outcome, so the command's own code
// words every result.
#pragma once

namespace web {

// Hands make the page's tools (authoring::SetTuneTools): the outcomes handed back. Called before
// each make: a tune asked for before and never handed back is forgotten.
void InstallPageTuneTools();

// Whether the last make asked for a tune whose outcome the page has not handed back yet; it is
// then one in the module's vgashow_asked_tune_* calls.
bool TuneAsked();

// Forgets the files given with the last make's tune (vgashow_given_file), once it is made.
void ForgetGivenFiles();

}  // namespace web
