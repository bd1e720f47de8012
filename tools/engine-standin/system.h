// What the stand-in does differently on each system it runs on.
#pragma once

#include <httplib.h>

#include <string>
#include <vector>

namespace standin {

// The arguments after the program's name, as UTF-8.
std::vector<std::string> command_line_arguments(int argc, char** argv);

// Writes to a closed pipe fail instead of ending the process.
void ignore_broken_pipes();

// Collects the helper processes that have ended.
void reap_children();

// The listening socket may reuse its address but never shares its port
// with another engine.
void set_listen_options(httplib::Server& server);

// httplib does not hand the connection's socket to handlers: the socket of
// a request's connection, found by the two ends' ports, or -1.
int connection_fd(const httplib::Request& req);

// Ends both directions of a connection found by connection_fd.
void shut_connection(int fd);

}  // namespace standin
