#pragma once

#include <QByteArray>
#include <QString>
#include <functional>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

// Runs `body` in a forked child and hands back what it returned. When the tests run as root the
// child first becomes the unprivileged user `nobody`, so permission checks on device nodes apply
// to it as they do to an ordinary user. Fork before starting any thread of the test.
struct ChildRun
{
    bool ran = false;  // the child ran `body` to its end
    QString problem;   // why it did not
    QByteArray output; // what `body` returned
};

inline ChildRun runAsOrdinaryUser(const std::function<QByteArray()> &body)
{
    ChildRun run;
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) {
        run.problem = QStringLiteral("pipe failed");
        return run;
    }
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        run.problem = QStringLiteral("fork failed");
        return run;
    }
    if (pid == 0) {
        ::close(pipeFds[0]);
        if (::geteuid() == 0) {
            constexpr gid_t kNoGroup = 65534;
            constexpr uid_t kNobody = 65534;
            if (::setgroups(0, nullptr) != 0 || ::setgid(kNoGroup) != 0 || ::setuid(kNobody) != 0 ||
                ::geteuid() == 0)
                ::_exit(3);
        }
        const QByteArray out = body();
        qsizetype done = 0;
        while (done < out.size()) {
            const ssize_t n = ::write(pipeFds[1], out.constData() + done, out.size() - done);
            if (n <= 0)
                ::_exit(4);
            done += n;
        }
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    char buffer[4096];
    ssize_t n = 0;
    while ((n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0)
        run.output.append(buffer, n);
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
        run.ran = true;
    else if (WIFEXITED(status) && WEXITSTATUS(status) == 3)
        run.problem = QStringLiteral("could not become the user nobody");
    else
        run.problem = QStringLiteral("the child ended with status %1").arg(status);
    return run;
}
