#pragma once

// A NUT server whose service actions (INSTCMD, SET VAR) go to a test's executor standing for
// the window; the lines it writes for the user are kept.
#include "NutFixture.h"
#include "commands/RemoteService.h"

#include <QStringList>
#include <memory>
#include <mutex>

namespace kestrel::test {

class NutRemoteFixture : public ::testing::Test
{
protected:
    // The owner's thread is the caller's here: the executor locks for itself.
    void startServer(RemoteExecutor &executor, ServerSettings settings, void (*fill)(UnitSnapshot &))
    {
        unit.update(fill);
        remote = std::make_unique<RemoteService>([](std::function<void()> fn) { fn(); },
                                                 [this](const QString &text) { note(text); });
        remote->setExecutor(&executor);
        NutServer::Limits limits;
        limits.deniedDelayMs = 20;
        server = std::make_unique<NutServer>(
            unit, std::move(settings), [this](const QString &text) { note(text); }, nullptr, limits);
        server->setRemote(remote.get());
        ASSERT_TRUE(server->start());
    }
    // The server goes first: the executor, a member of the test, ends before this fixture's own.
    void TearDown() override { server.reset(); }
    void note(const QString &text)
    {
        std::lock_guard lock(mutex);
        messages << text;
    }
    QStringList messagesNow()
    {
        std::lock_guard lock(mutex);
        return messages;
    }
    // A connection logged in as `user` with `password` (USERNAME and PASSWORD, as upscmd does).
    std::unique_ptr<LineClient> as(const QByteArray &user, const QByteArray &password)
    {
        auto client = std::make_unique<LineClient>(server->port());
        EXPECT_EQ(client->ask("USERNAME " + user), "OK");
        EXPECT_EQ(client->ask("PASSWORD " + password), "OK");
        return client;
    }

    UnitState unit;
    std::unique_ptr<RemoteService> remote;
    std::unique_ptr<NutServer> server;
    std::mutex mutex;
    QStringList messages;
};

} // namespace kestrel::test
