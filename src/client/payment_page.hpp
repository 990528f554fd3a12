#pragma once
// The payment window's page, carried inside the program.

#include <string>
#include <string_view>

namespace varkel::client {

// The page's HTML with the block explorer's base address built in; the page
// links the channel id to "<base>/channel/<id>".
std::string PaymentPageHtml(std::string_view block_explorer_base_url);

}  // namespace varkel::client
