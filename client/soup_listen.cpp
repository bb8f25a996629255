// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
#include "mcpt_client/soup_listen.h"

#include <map>

#include "mcpt_client/descriptor_limit.h"

namespace mcpt_client {

namespace {
// Accepts TCP connections itself, hands them to a SoupServer and closes those that sit too long
// without a request being answered. soup_listen() builds an Acceptor, which the server then owns.
// The accept source takes newcomers in, the server's request signals mark entries busy, idle or
// upgraded, and a tick once a second closes the overdue. Closing takes two steps: the socket is
// shut down and marked, and its entry goes once the socket is seen closed. There are no locks: the
// sources run on the default main context, and the signals must arrive on that same thread.
constexpr int kAcceptBurst = 64;

// One connection handed to the server; its socket is held so that its closing can be seen.
struct Accepted {
    // A reference of the entry's own, released when the entry is erased or the acceptor is
    // destroyed.
    GSocket *socket;
    gint64 since;           // accepted, or its last request answered
    bool busy = false;      // a request of it has arrived whole and is being answered
    bool upgraded = false;  // a WebSocket now
    // Shut down but not yet seen closed: it still holds a descriptor and counts towards the limit.
    bool closing = false;
};

class Acceptor {
public:
    Acceptor(SoupServer *server, const SoupLimits &limits, std::function<void(const std::string &)> on_fatal)
        : server_(server), limits_(limits), on_fatal_(std::move(on_fatal))
    {
        started_ = g_signal_connect(server_, "request-started", G_CALLBACK(on_started), this);
        finished_ = g_signal_connect(server_, "request-finished", G_CALLBACK(on_finished), this);
        aborted_ = g_signal_connect(server_, "request-aborted", G_CALLBACK(on_finished), this);
    }

    ~Acceptor()
    {
        // (A server being finalized has dropped its handlers already.)
        for (gulong id : {started_, finished_, aborted_})
            if (g_signal_handler_is_connected(server_, id))
                g_signal_handler_disconnect(server_, id);
        // The timer and both sources carry a bare pointer to this object, so they must be gone
        // before it is.
        if (resume_ != 0)
            g_source_remove(resume_);
        for (GSource *source : {accept_source_, tick_})
            if (source != nullptr) {
                g_source_destroy(source);
                g_source_unref(source);
            }
        for (auto &entry : accepted_)
            g_object_unref(entry.second.socket);
        g_clear_object(&listener_);
    }

    bool listen(GSocketAddress *address, int *port, std::string *error)
    {
        g_autoptr(GError) e = nullptr;
        listener_ = g_socket_new(g_socket_address_get_family(address), G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, &e);
        if (listener_ != nullptr)
            g_socket_set_listen_backlog(listener_, 128);
        // Address reuse lets a restarted program bind while old connections of the port linger. On
        // failure the destructor releases the socket.
        if (listener_ == nullptr || !g_socket_bind(listener_, address, TRUE, &e) || !g_socket_listen(listener_, &e)) {
            *error = e != nullptr ? e->message : "cannot listen";
            return false;
        }
        // The accept burst runs until the backlog is empty; on a blocking socket that last accept
        // would stall the whole main loop.
        g_socket_set_blocking(listener_, FALSE);
        // Asked back from the socket, since port 0 lets the system choose.
        g_autoptr(GSocketAddress) bound = g_socket_get_local_address(listener_, nullptr);
        *port = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound));
        attach_accept_source();
        tick_ = g_timeout_source_new_seconds(1);
        g_source_set_callback(tick_, on_tick, this, nullptr);
        g_source_attach(tick_, nullptr);
        return true;
    }

private:
    static gboolean on_accept(GSocket *, GIOCondition, gpointer data)
    {
        auto *self = static_cast<Acceptor *>(data);
        // At most 64 newcomers a turn, so that a flood leaves the main loop time for requests.
        // Pausing or a fatal error ends the burst early.
        for (int n = 0; n < kAcceptBurst && self->accept_source_ != nullptr && self->resume_ == 0; n++)
            if (!self->accept_one())
                break;
        return G_SOURCE_CONTINUE;
    }

    void attach_accept_source()
    {
        accept_source_ = g_socket_create_source(listener_, G_IO_IN, nullptr);
        // A socket source calls back with the socket, the condition and the data, so on_accept has
        // that signature and is only cast to fit this setter.
        g_source_set_callback(accept_source_, reinterpret_cast<GSourceFunc>(reinterpret_cast<void (*)()>(on_accept)),
                              this, nullptr);
        g_source_attach(accept_source_, nullptr);
    }

    // Newcomers wait in the backlog until the server has closed the connections shut for them,
    // so that the descriptors in use never exceed the limit.
    void pause_accepting()
    {
        // Left attached, the source would fire again at once, as a waiting newcomer keeps the
        // socket readable, and the loop would spin.
        g_source_destroy(accept_source_);
        g_source_unref(accept_source_);
        accept_source_ = nullptr;
        resume_ = g_timeout_add(10, on_resume, this);
    }

    static gboolean on_resume(gpointer data)
    {
        auto *self = static_cast<Acceptor *>(data);
        // Returning G_SOURCE_REMOVE ends this timer, so its id is forgotten first; on_accept()
        // also takes a nonzero id to mean paused.
        self->resume_ = 0;
        self->attach_accept_source();
        return G_SOURCE_REMOVE;
    }

    // Returns true when the burst may go on, false when it must stop: the backlog is empty,
    // accepting is paused, or the listener has failed.
    bool accept_one()
    {
        // Also keeps the map's keys unique: a closed connection's descriptor number can be given
        // to the next one accepted, so its entry must be gone by then.
        prune();
        if (static_cast<int>(accepted_.size()) >= limits_.connections) {
            bool closing = false;
            for (const auto &entry : accepted_)
                closing = closing || entry.second.closing;
            // One closing at a time: with 256 of 256 open the idlest is shut down and accepting
            // pauses 10 ms, and while that one is still closing, later tries pause again without
            // shutting another.
            if (closing || evict_idlest()) {
                pause_accepting();
                return false;
            }
        }
        g_autoptr(GError) e = nullptr;
        GSocket *socket = g_socket_accept(listener_, nullptr, &e);
        if (socket == nullptr) {
            if (g_error_matches(e, G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK))
                return false;
            // These do not condemn the listening socket, so the burst goes on with the next
            // newcomer.
            if (g_error_matches(e, G_IO_ERROR, G_IO_ERROR_CONNECTION_CLOSED) ||
                g_error_matches(e, G_IO_ERROR, G_IO_ERROR_CANCELLED))
                return true;
            fatal(std::string("cannot accept connections: ") + e->message);
            return false;
        }
        // Accepted only to be closed: left in the backlog, the newcomer would keep waking the
        // accept source.
        if (static_cast<int>(accepted_.size()) >= limits_.connections) {
            g_socket_close(socket, nullptr);  // every place is answering a request or a WebSocket
            g_object_unref(socket);
            return true;
        }
        GSocketConnection *connection = g_socket_connection_factory_create_connection(socket);
        g_autoptr(GSocketAddress) local = g_socket_get_local_address(socket, nullptr);
        g_autoptr(GSocketAddress) remote = g_socket_get_remote_address(socket, nullptr);
        // On success the entry keeps the reference g_socket_accept() gave; on refusal it is
        // dropped, and the socket closes with its last reference.
        if (soup_server_accept_iostream(server_, G_IO_STREAM(connection), local, remote, nullptr))
            accepted_[g_socket_get_fd(socket)] = Accepted{socket, g_get_monotonic_time()};
        else
            g_object_unref(socket);
        g_object_unref(connection);
        return true;
    }

    // Forgets the connections the server has closed.
    void prune()
    {
        for (auto it = accepted_.begin(); it != accepted_.end();) {
            if (g_socket_is_closed(it->second.socket)) {
                g_object_unref(it->second.socket);
                it = accepted_.erase(it);
            } else {
                ++it;
            }
        }
    }

    // Picks the entry with the oldest `since` among those not busy, upgraded or already closing;
    // false when there is none.
    bool evict_idlest()
    {
        Accepted *idlest = nullptr;
        for (auto &entry : accepted_) {
            Accepted &a = entry.second;
            if (!a.busy && !a.upgraded && !a.closing && (idlest == nullptr || a.since < idlest->since))
                idlest = &a;
        }
        if (idlest == nullptr)
            return false;
        idlest->closing = true;
        // Shutdown ends both directions but keeps the descriptor, so the server sees the end of
        // the stream and closes the connection itself.
        g_socket_shutdown(idlest->socket, TRUE, TRUE, nullptr);
        return true;
    }

    static gboolean on_tick(gpointer data)
    {
        auto *self = static_cast<Acceptor *>(data);
        self->prune();
        // With 10 s allowed and the clock at 25 s the deadline is 15 s: a connection waiting since
        // 14 s is closed, one since exactly 15 s stays until a later tick.
        const gint64 deadline =
            g_get_monotonic_time() - static_cast<gint64>(self->limits_.request_seconds) * G_USEC_PER_SEC;
        for (auto &entry : self->accepted_) {
            Accepted &a = entry.second;
            if (!a.busy && !a.upgraded && !a.closing && a.since < deadline) {
                a.closing = true;
                g_socket_shutdown(a.socket, TRUE, TRUE, nullptr);
            }
        }
        return G_SOURCE_CONTINUE;
    }

    // The entry of the connection a message came on, or null when its socket is gone, closed or
    // not in the map; callers then do nothing.
    Accepted *of(SoupServerMessage *msg)
    {
        GSocket *socket = soup_server_message_get_socket(msg);
        if (socket == nullptr)
            return nullptr;
        auto it = accepted_.find(g_socket_get_fd(socket));
        return it != accepted_.end() && !g_socket_is_closed(it->second.socket) ? &it->second : nullptr;
    }

    static void on_started(SoupServer *, SoupServerMessage *msg, gpointer data)
    {
        // Busy begins only with the whole body, so a request still trickling in stays subject to
        // the deadline and to eviction.
        g_signal_connect(msg, "got-body", G_CALLBACK(on_got_body), data);
    }

    static void on_got_body(SoupServerMessage *msg, gpointer data)
    {
        if (Accepted *a = static_cast<Acceptor *>(data)->of(msg))
            a->busy = true;
    }

    // Serves finished and aborted requests alike. The waiting time starts anew here, so the next
    // request on a kept connection gets the full allowance.
    static void on_finished(SoupServer *, SoupServerMessage *msg, gpointer data)
    {
        if (Accepted *a = static_cast<Acceptor *>(data)->of(msg)) {
            a->busy = false;
            a->since = g_get_monotonic_time();
            // Once set it stays set, which exempts a WebSocket from the tick and from eviction.
            a->upgraded = a->upgraded || soup_server_message_get_status(msg) == SOUP_STATUS_SWITCHING_PROTOCOLS;
        }
    }

    // Stops accepting for good, by timer or source, before telling the owner. The tick and the
    // open connections carry on.
    void fatal(const std::string &why)
    {
        if (resume_ != 0)
            g_source_remove(resume_);
        resume_ = 0;
        if (accept_source_ != nullptr) {
            g_source_destroy(accept_source_);
            g_source_unref(accept_source_);
            accept_source_ = nullptr;
        }
        if (on_fatal_)
            on_fatal_(why);
    }

    // Held without a reference: the server owns this object, and a reference back would keep both
    // alive forever.
    SoupServer *server_;
    SoupLimits limits_;
    std::function<void(const std::string &)> on_fatal_;
    GSocket *listener_ = nullptr;
    GSource *accept_source_ = nullptr, *tick_ = nullptr;
    gulong started_ = 0, finished_ = 0, aborted_ = 0;
    guint resume_ = 0;
    std::map<int, Accepted> accepted_;  // by descriptor
};
}  // namespace

bool soup_listen(SoupServer *server, const std::string &host, int port, int *bound_port, std::string *bound,
                 std::string *error, const SoupLimits &limits, std::function<void(const std::string &)> on_fatal)
{
    g_autoptr(GInetAddress) address = g_inet_address_new_from_string(host.c_str());
    if (address == nullptr) {
        *error = "not an IP address: " + host;
        return false;
    }
    // A copy, because the descriptor limit may lower the number of connections.
    SoupLimits fitted = limits;
    if (!fit_descriptor_limit(limits.connections, &fitted.connections, error))
        return false;
    g_autoptr(GSocketAddress) wanted = g_inet_socket_address_new(address, static_cast<guint16>(port));
    auto *acceptor = new Acceptor(server, fitted, std::move(on_fatal));
    int got = 0;
    if (!acceptor->listen(wanted, &got, error)) {
        delete acceptor;
        return false;
    }
    // The server now deletes the acceptor when it is finalized. Storing under the same key again
    // deletes the earlier one, so a server has one such listener at a time.
    g_object_set_data_full(G_OBJECT(server), "mcpt-acceptor", acceptor,
                           [](gpointer a) { delete static_cast<Acceptor *>(a); });
    if (bound_port != nullptr)
        *bound_port = got;
    *bound = host + ":" + std::to_string(got);
    g_debug("Listening on %s: %d connections, %u s for a request to arrive", bound->c_str(), fitted.connections,
            fitted.request_seconds);
    return true;
}

}  // namespace mcpt_client
