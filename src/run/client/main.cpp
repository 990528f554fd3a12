/*
 * Runs the client; a normal return from mainRelease exits with 0.
 */
#include "client/app.hpp"

int main() { varkel::client::mainRelease(); }
