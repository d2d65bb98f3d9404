# Run at build time (cmake -P): finds the source revision the build is made from and writes
# what carries it, each file only when its text changes, so that an unchanged revision
# rebuilds nothing.
#   SOURCE_DIR, VERSION, SOURCE_URL, OUTPUT_DIR: the build's.
#   ADPLUG_SOURCE: the adplug source package the chip's cores were built from ("" for none).
#   BINIO_SOURCE: the libbinio source package the maker page's tracker players were built with
#   ("" for none).
# The revision is `git describe` of the source tree (a commit past a tag, or the commit alone,
# with -dirty when files differ from it); in a tree exported by `git archive`, the commit that
# git wrote into packaging/REVISION; else "unknown".
set(revision "")
find_program(GIT git)
if(GIT AND EXISTS ${SOURCE_DIR}/.git)
  execute_process(COMMAND ${GIT} -C ${SOURCE_DIR} describe --tags --always --dirty --abbrev=12
                  OUTPUT_VARIABLE revision OUTPUT_STRIP_TRAILING_WHITESPACE
                  ERROR_QUIET RESULT_VARIABLE described)
  if(NOT described EQUAL 0)
    set(revision "")
  endif()
endif()
if(revision STREQUAL "" AND EXISTS ${SOURCE_DIR}/packaging/REVISION)
  file(STRINGS ${SOURCE_DIR}/packaging/REVISION exported LIMIT_COUNT 1)
  if(exported AND NOT exported MATCHES "Format:")
    set(revision "${exported}")
  endif()
endif()
if(revision STREQUAL "")
  set(revision "unknown")
endif()

include(${CMAKE_CURRENT_LIST_DIR}/write_if_changed.cmake)

vgashow_write_if_changed(${OUTPUT_DIR}/version.cpp
"// Generated at build time by packaging/version.cmake.
#include \"host/cli/about.h\"

namespace host {
const char kVersion[] = \"${VERSION}\";
const char kRevision[] = \"${revision}\";
const char kSourceUrl[] = \"${SOURCE_URL}\";

std::string VersionText() {
    return std::string(\"vgashow \") + kVersion + \" (revision \" + kRevision + \")\\n\";
}
}  // namespace host
")

# The written offer of the source, as the web pages carry it: the show page's, and the maker
# page's, whose tracker players are compiled from adplug's source too, with libbinio's.
function(write_offer file compiled)
  set(offer "Source: this page was made by vgashow ${VERSION}, revision ${revision}. Its complete
source, with the scripts that build it, is at ${SOURCE_URL}")
  if(compiled)
    string(APPEND offer "; ${compiled}")
  endif()
  string(APPEND offer ". For at least three years from the day this page was made, the vgashow
authors will give anyone who asks them at that address the complete corresponding source of the
page, the parts under the GNU Lesser General Public License included, for no more than the cost
of making the copy.
")
  vgashow_write_if_changed(${OUTPUT_DIR}/${file} "${offer}")
endfunction()
set(cores "")
if(ADPLUG_SOURCE)
  set(cores "the OPL cores in the page were compiled from ${ADPLUG_SOURCE}, as
Debian's archive keeps it (the build fetches it with apt-get source)")
endif()
write_offer(source-offer.txt "${cores}")
set(players "${cores}")
if(ADPLUG_SOURCE AND BINIO_SOURCE)
  set(players "the OPL cores and the tracker players (AdPlug) in the page were compiled
from ${ADPLUG_SOURCE}, and AdPlug's binary I/O from ${BINIO_SOURCE}, as
Debian's archive keeps them (the build fetches them with apt-get source)")
endif()
write_offer(maker-source-offer.txt "${players}")
