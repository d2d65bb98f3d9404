#Libraries of the frontends : PNG images, the SDL2 window, the terminal's pixel mode.
pkg_check_modules(VGASHOW_PNG REQUIRED IMPORTED_TARGET libpng)
    pkg_check_modules(VGASHOW_SDL2 REQUIRED IMPORTED_TARGET sdl2)
        pkg_check_modules(VGASHOW_CHAFA REQUIRED IMPORTED_TARGET chafa)
            find_package(Threads REQUIRED)
                list(APPEND HOST_LIBRARIES PkgConfig::VGASHOW_PNG PkgConfig::VGASHOW_SDL2
                         PkgConfig::VGASHOW_CHAFA Threads::Threads)
