// pelio-ftp: the program's FTP client on the command line, for tests and for a person trying a server.
//
//   pelio-ftp [--active|--passive] [--ascii] [--cd DIR] ftp://USER:PASSWORD@HOST[:PORT] COMMAND ARGS
//
// Commands: put LOCAL [REMOTE], get REMOTE [LOCAL], size NAME, mkdir DIR, rmdir DIR, rm NAME,
// mv OLD NEW, pwd. Transfers show their progress when standard error is a terminal. On failure the
// client's LastErrorMessage goes to standard error and the exit status is 1; a bad command line gives
// the usage and status 2.
#include "transfer/clsFTP.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QStringList>
#include <QUrl>

#include <unistd.h>
#include <cstdio>

using pelio::transfer::clsFTP;

namespace {

const char kUsage[] =
    "usage: pelio-ftp [--active|--passive] [--ascii] [--cd DIR] ftp://USER:PASSWORD@HOST[:PORT] COMMAND "
    "ARGS\n"
    "commands: put LOCAL [REMOTE] | get REMOTE [LOCAL] | size NAME | mkdir DIR | rmdir DIR | rm NAME |\n"
    "          mv OLD NEW | pwd\n";

int Usage(const char* problem) {
    std::fprintf(stderr, "pelio-ftp: %s\n%s", problem, kUsage);
    return 2;
}

void Print(FILE* to, const QString& text) {
    std::fputs(text.toUtf8().constData(), to);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    bool active = false, ascii = false;
    QString folder;
    while (!args.isEmpty() && args.first().startsWith(QLatin1String("--"))) {
        const QString option = args.takeFirst();
        if (option == QLatin1String("--active")) {
            active = true;
        } else if (option == QLatin1String("--passive")) {
            active = false;
        } else if (option == QLatin1String("--ascii")) {
            ascii = true;
        } else if (option == QLatin1String("--cd") && !args.isEmpty()) {
            folder = args.takeFirst();
        } else if (option == QLatin1String("--help")) {
            std::fputs(kUsage, stdout);
            return 0;
        } else {
            return Usage("unknown option or missing value");
        }
    }
    if (args.size() < 2) return Usage("an address and a command are needed");
    const QUrl url(args.takeFirst(), QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1String("ftp") || url.host().isEmpty())
        return Usage("the address must be ftp://USER:PASSWORD@HOST[:PORT]");
    const QString command = args.takeFirst();
    const QStringList arity = {QStringLiteral("pwd:0:0"),   QStringLiteral("put:1:2"),
                               QStringLiteral("get:1:2"),   QStringLiteral("size:1:1"),
                               QStringLiteral("mkdir:1:1"), QStringLiteral("rmdir:1:1"),
                               QStringLiteral("rm:1:1"),    QStringLiteral("mv:2:2")};
    bool known = false;
    for (const QString& a : arity) {
        const QStringList parts = a.split(u':');
        if (parts[0] != command) continue;
        known = true;
        if (args.size() < parts[1].toInt() || args.size() > parts[2].toInt())
            return Usage("wrong number of arguments for the command");
    }
    if (!known) return Usage("unknown command");

    clsFTP ftp;
    ftp.SetMode(active);
    ftp.SetTransferType(ascii ? clsFTP::kTypeAscii : clsFTP::kTypeBinary);
    if (isatty(STDERR_FILENO)) {
        QObject::connect(&ftp, &clsFTP::FileTransferProgress, [](qint32 current, qint32 total, qint32 speed) {
            std::fprintf(stderr, "\r%d / %d bytes, %d KiB/s   ", current, total, speed);
            if (current == total) std::fputc('\n', stderr);
        });
    }
    QString server = url.host().contains(u':') ? u'[' + url.host() + u']' : url.host();
    if (url.port() > 0) server += u':' + QString::number(url.port());
    const QString user = url.userName().isEmpty() ? QStringLiteral("anonymous") : url.userName();
    bool ok = ftp.OpenConnection(server, user, url.password());
    if (ok && !folder.isEmpty()) {
        ftp.SetLastErrorMessage(QString());
        ftp.SetFTPDirectory(folder);
        ok = ftp.LastErrorMessage().isEmpty();
    }
    if (ok) {
        const QString a0 = args.value(0), a1 = args.value(1);
        if (command == QLatin1String("pwd")) {
            const QString pwd = ftp.FTPDirectory();
            ok = !pwd.isEmpty();
            if (ok) Print(stdout, pwd + u'\n');
        } else if (command == QLatin1String("put")) {
            ok = ftp.FTPUploadFile(a0, a1.isEmpty() ? QFileInfo(a0).fileName() : a1);
        } else if (command == QLatin1String("get")) {
            ok = ftp.FTPDownloadFile(a1.isEmpty() ? QFileInfo(a0).fileName() : a1, a0);
        } else if (command == QLatin1String("size")) {
            const qint32 size = ftp.GetFTPFileSize(a0);
            ok = size >= 0;
            if (ok) Print(stdout, QString::number(size) + u'\n');
            if (size == -1) ftp.SetLastErrorMessage(QStringLiteral("no such file: ") + a0);
        } else if (command == QLatin1String("mkdir")) {
            ok = ftp.CreateFTPDirectory(a0);
        } else if (command == QLatin1String("rmdir")) {
            ok = ftp.RemoveFTPDirectory(a0);
        } else if (command == QLatin1String("rm")) {
            ok = ftp.DeleteFTPFile(a0);
        } else if (command == QLatin1String("mv")) {
            ok = ftp.RenameFTPFile(a0, a1);
        }
    }
    if (!ok) {
        Print(stderr, QStringLiteral("pelio-ftp: ") + ftp.LastErrorMessage() + u'\n');
        return 1;
    }
    return 0;
}
