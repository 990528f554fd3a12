#pragma once
// Every wire message kind.

#include "protocol/message.hpp"
#include "protocol/message_payment.hpp"
#include "protocol/message_route.hpp"
#include "protocol/message_session.hpp"
