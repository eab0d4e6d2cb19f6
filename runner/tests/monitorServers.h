/* SPDX-License-Identifier: MIT */
// The monitoring a test floor runs, on loopback: Prometheus's node_exporter
// reading a directory of metrics files through its textfile collector, and
// a Prometheus server scraping it every second. Both run on ports free at
// the start and are stopped by the owner, at the latest when it goes.
#ifndef QUILLON_MONITORSERVERS_H
#define QUILLON_MONITORSERVERS_H

#include <string>

#include "childProcess.h"

namespace quillon::test {

class MonitorServers {
public:
    // Starts both with their files under `dir`, node_exporter reading the
    // *.prom files of `textfileDir`, and waits until both answer; false with
    // the reason in error() when they did not.
    bool start(const std::string& dir, const std::string& textfileDir);
    void stop();
    const std::string& error() const { return error_; }

    // What node_exporter serves on /metrics.
    HttpResponse exporterMetrics() const;
    // An instant query through Prometheus's HTTP API: the JSON answer.
    HttpResponse query(const std::string& promql) const;

    int exporterPort() const { return exporterPort_; }
    int prometheusPort() const { return prometheusPort_; }

private:
    bool ready(ChildProcess& server, const std::string& name, const std::string& errPath, int port,
               const std::string& path);

    ChildProcess exporter_;
    ChildProcess prometheus_;
    int exporterPort_ = 0;
    int prometheusPort_ = 0;
    std::string error_;
};

}  // namespace quillon::test

#endif  // QUILLON_MONITORSERVERS_H
