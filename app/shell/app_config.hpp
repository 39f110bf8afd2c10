// The application's fixed configuration.
#pragma once

#include <string_view>

namespace brisvane {

struct WindowConfig {
    std::string_view label;
    std::string_view title;
    int width;   // logical pixels
    int height;
    int min_width;  // the smallest size the page's layout holds at
    int min_height;
};

struct AppConfig {
    std::string_view product_name;
    std::string_view version;
    std::string_view identifier;  // reverse-domain application id
    std::string_view scheme;      // the page's origin is scheme://host
    std::string_view host;
    std::string_view start_path;
    WindowConfig window;
};

inline constexpr AppConfig app_config{
    .product_name = "Brisvane",
    .version = "0.1.0",
    .identifier = "org.brisvane.desktop.app",
    .scheme = "app",
    .host = "localhost",
    .start_path = "/index.html",
    .window = {.label = "main",
               .title = "Brisvane",
               .width = 920,
               .height = 800,
               .min_width = 640,
               .min_height = 560},
};

}  // namespace brisvane
