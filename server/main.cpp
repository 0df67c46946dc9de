/*
 * Exits with RunAdmin's status, given every argument after the program name and the standard
 * streams.
 */
#include <iostream>
#include <string>
#include <vector>

#include "server/admin.h"

int main(int argc, char** argv) {
    return morvale::server::RunAdmin(std::vector<std::string>(argv + 1, argv + argc), std::cout, std::cerr);
}
