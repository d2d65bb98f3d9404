#include "host/export/dos_release.h"

#include "host/export/export_exe.h"
#include "host/files/zip_archive.h"

namespace host {

std::string DosReleaseName(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const size_t dot = name.find_last_of('.');
    if (dot != std::string::npos) name.resize(dot);
    for (char& c : name)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return name.empty() ? "SHOW" : name;
}

std::string DosReleaseText(const std::string& name) {
    const std::string lines[] = {
        name + ".EXE is a text-mode show for DOS on a VGA.",
        "",
        "Its music plays on an AdLib or Sound Blaster (the FM chip at port 388h)",
        "through the FM music driver " + std::string(kDosDriverName) +
            ", which stays resident once run:",
        "",
        "    VGAFM",
        "    " + name,
        "",
        "Without VGAFM the show plays silent. VGAFM /U unloads the driver again;",
        "VGAFM /I:n puts it on interrupt n (80h-8Fh) when the first free one is taken.",
        "At the prompt, press Enter.",
    };
    std::string text;
    for (const std::string& line : lines) text += line + "\r\n";
    return text;
}

std::vector<uint8_t> DosRelease(const std::string& name, std::span<const uint8_t> program,
                                std::span<const uint8_t> driver) {
    const std::string text = DosReleaseText(name);
    const ZipEntry entries[] = {
        {name + ".EXE", program},
        {kDosDriverName, driver},
        {name + ".TXT", {reinterpret_cast<const uint8_t*>(text.data()), text.size()}},
    };
    return ZipArchive(entries);
}

}  // namespace host
