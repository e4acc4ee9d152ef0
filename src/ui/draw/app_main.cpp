#include "ui/draw/app_main.h"

#include <cstdio>

#include "base/error.h"
#include "store/db.h"
#include "store/keystore.h"
#include "store/replace_file.h"
#include "ui/draw/window.h"
#include "ui/job_runner.h"
#include "ui/startup.h"

namespace orvik::ui {

int desktop_main(int, char**) {
    store::tune_process_memory();
    store::guard_file_writes();
    Services services = system_services();
    services.wake = [] { draw::DesktopWindow::wake(); };
    App app;
    try {
        seed_key_store(*services.env,
                       KeySetters{[](const std::string& k) { store::set_vt_api_key(k); },
                                  [](const std::string& k) { store::set_urlhaus_api_key(k); }});
        std::string db = choose_db_path(*services.env);
        app = open_app(services, db);
    } catch (const Error& e) {
        std::fputs(format_error_report(e).c_str(), stderr);
        return 1;
    } catch (const std::exception& e) {
        // The desktop's entry: whatever fails before the window ends the
        // program with its one line.
        std::fprintf(stderr, "Error: %s\n", e.what());
        return 1;
    }
    std::string error;
    auto window = draw::DesktopWindow::create(draw::WindowOptions{}, error);
    if (!window) {
        std::fprintf(stderr, "Error: could not open the window: %s\n", error.c_str());
        return 1;
    }
    window->run(app);
    window.reset();
    // No child of a job outlives the program; a job that takes longer to
    // end than this is left to the end of the process.
    end_jobs(app.services, std::chrono::seconds(5));
    return 0;
}

}  // namespace orvik::ui
