/* SPDX-License-Identifier: MIT */
// Reads a JUnit XML report back with Qt's XML reader, as a CI server would.
#ifndef QUILLON_JUNITREAD_H
#define QUILLON_JUNITREAD_H

#include <QFile>
#include <QXmlStreamReader>
#include <string>
#include <vector>

namespace quillon::test {

// Reads a JUnit XML file in one forward pass into a flat list of cases plus the counts of its
// suite. Each testcase element opens a new entry, and the failure, error and system-out elements
// that follow fill in the latest one, so the result depends on document order. Counts stay at -1
// when no testsuite element was met.
struct JunitCase {
    std::string name;
    bool failed = false;
    std::string failure;  // the failure's message
    std::string error;    // the error's message
    std::string output;   // system-out
};

struct JunitReport {
    bool wellFormed = false;
    int tests = -1, failures = -1, errors = -1;
    double time = -1;
    std::vector<JunitCase> cases;
};

inline JunitReport junitRead(const std::string& path)
{
    JunitReport report;
    QFile file(QString::fromStdString(path));
    // An unreadable file gives the default report: not well formed, counts -1, no cases.
    if (!file.open(QIODevice::ReadOnly)) return report;
    QXmlStreamReader xml(&file);
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement) continue;
        const auto attr = [&](const char* name) { return xml.attributes().value(name).toString(); };
        if (xml.name() == u"testsuite") {
            report.tests = attr("tests").toInt();
            report.failures = attr("failures").toInt();
            report.errors = attr("errors").toInt();
            report.time = attr("time").toDouble();
        } else if (xml.name() == u"testcase") {
            report.cases.emplace_back();
            report.cases.back().name = attr("name").toStdString();
        } else if (xml.name() == u"failure" && !report.cases.empty()) {
            // Only a failure element sets failed; an error element leaves it false and shows in
            // the error text alone.
            report.cases.back().failed = true;
            report.cases.back().failure = attr("message").toStdString();
        } else if (xml.name() == u"error" && !report.cases.empty()) {
            report.cases.back().error = attr("message").toStdString();
        } else if (xml.name() == u"system-out" && !report.cases.empty()) {
            report.cases.back().output = xml.readElementText().toStdString();
        }
    }
    // A syntax error also ends the loop, so cases read before it stay in the report and only this
    // flag tells.
    report.wellFormed = !xml.hasError();
    return report;
}

}  // namespace quillon::test

#endif  // QUILLON_JUNITREAD_H
