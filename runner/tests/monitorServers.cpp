// SPDX-License-Identifier: MIT
#include "monitorServers.h"

#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

namespace quillon::test {
namespace {

// Runs a node_exporter and a Prometheus that scrapes it, both on loopback ports, so that tests can
// query metrics written as text files. start picks the ports, launches the exporter, writes the
// Prometheus configuration with the exporter's port in it, launches Prometheus and then polls both
// until they answer. When start fails, no server is left running. exporterMetrics and query use
// the ports chosen there, so they need a successful start first.
std::string urlEncoded(const std::string& text)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const char ch : text) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += ch;
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

}  // namespace

// Polls every 100 ms for up to 30 seconds until path answers 200. Checking running() first makes a
// server that died at once, for example on a bad option, fail early with its own error output
// instead of using up the time.
bool MonitorServers::ready(ChildProcess& server, const std::string& name, const std::string& errPath,
                           int port, const std::string& path)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < end) {
        if (!server.running()) {
            error_ = name + " ended: " + fileRead(errPath);
            return false;
        }
        if (httpGet(port, path).status == 200) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    error_ = name + " did not answer on port " + std::to_string(port) + ": " + fileRead(errPath);
    return false;
}

bool MonitorServers::start(const std::string& dir, const std::string& textfileDir)
{
    exporterPort_ = loopbackPortFree();
    // loopbackPortFree releases its port before returning, so a second call may yield the same
    // number; the loop draws again until the two differ. Its test for 0 keeps it from spinning
    // when no port can be had.
    prometheusPort_ = loopbackPortFree();
    while (prometheusPort_ == exporterPort_ && exporterPort_ != 0) prometheusPort_ = loopbackPortFree();
    if (exporterPort_ == 0 || prometheusPort_ == 0) {
        error_ = "no free port on 127.0.0.1";
        return false;
    }
    // node_exporter with only the textfile collector: what it serves then
    // is the files' metrics and its own few.
    if (!exporter_.start(
            {"prometheus-node-exporter", "--web.listen-address=127.0.0.1:" + std::to_string(exporterPort_),
             "--collector.disable-defaults", "--collector.textfile",
             "--collector.textfile.directory=" + textfileDir},
            dir + "/exporter-out.txt", dir + "/exporter-err.txt")) {
        error_ = exporter_.error();
        return false;
    }
    const std::string config = dir + "/prometheus.yml";
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // Prometheus reads it.
    std::ofstream(config) << "global:\n"
                             "  scrape_interval: 1s\n"
                             "  evaluation_interval: 1s\n"
                             "scrape_configs:\n"
                             "  - job_name: station\n"
                             "    static_configs:\n"
                             "      - targets: ['127.0.0.1:"
                          << exporterPort_ << "']\n";
    std::filesystem::create_directories(dir + "/prometheus-data");
    if (!prometheus_.start({"prometheus", "--config.file=" + config,
                            "--web.listen-address=127.0.0.1:" + std::to_string(prometheusPort_),
                            "--storage.tsdb.path=" + dir + "/prometheus-data"},
                           dir + "/prometheus-out.txt", dir + "/prometheus-err.txt")) {
        error_ = prometheus_.error();
        exporter_.stop();
        return false;
    }
    // The exporter is awaited first; if either check fails, both servers are stopped and error_
    // keeps the reason from ready().
    if (!ready(exporter_, "node_exporter", dir + "/exporter-err.txt", exporterPort_, "/metrics") ||
        !ready(prometheus_, "prometheus", dir + "/prometheus-err.txt", prometheusPort_, "/-/ready")) {
        stop();
        return false;
    }
    return true;
}

void MonitorServers::stop()
{
    // The scraper goes before its target.
    prometheus_.stop();
    exporter_.stop();
}

HttpResponse MonitorServers::exporterMetrics() const
{
    return httpGet(exporterPort_, "/metrics");
}

HttpResponse MonitorServers::query(const std::string& promql) const
{
    // PromQL holds characters that a URL's query cannot carry as they are: up{job="a"} is sent as
    // up%7Bjob%3D%22a%22%7D.
    return httpGet(prometheusPort_, "/api/v1/query?query=" + urlEncoded(promql));
}

}  // namespace quillon::test
