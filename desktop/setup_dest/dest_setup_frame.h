#pragma once
// The destination page and the FTP client option tabs in the setup pages'
// frame (desktop/setup/setup_services.h): the frame's rule context, settings
// writer, window services and dialog hooks behind the small interfaces the
// logic works against, and the two factories the window registers.

#include "desktop/setup/setup_services.h"

#include <QWidget>

#include <memory>

namespace travesko::desktop::setup_dest {

// factories.destination
std::unique_ptr<setup::SetupPage> makeDestinationPage(const setup::SetupServices &services, QWidget *slot);
// factories.ftpOptions (the source page's FTP tabs; the destination page
// makes its own)
std::unique_ptr<setup::SetupPage> makeFtpOptions(
    const setup::SetupServices &services, setup::FtpSide side, QWidget *tabI, QWidget *tabII);

} // namespace travesko::desktop::setup_dest
