/* Event service of the camera application platform: declarations, sends and subscriptions. */
#ifndef QX_EVENT_H
#define QX_EVENT_H

#include <glib.h>

G_BEGIN_DECLS

/* Errors of the event service (domain QX_EVENT_ERROR). */
#define QX_EVENT_ERROR (qx_event_error_quark())
GQuark qx_event_error_quark(void);

typedef enum {
    QX_EVENT_ERROR_FAILED = 1,
    QX_EVENT_ERROR_INVALID_ARGUMENT = 2,    /* null argument, unknown value type, empty key */
    QX_EVENT_ERROR_KEY_NOT_FOUND = 3,       /* the set holds no such key (with that namespace) */
    QX_EVENT_ERROR_WRONG_TYPE = 4,          /* the key holds a value of another type, or no value */
    QX_EVENT_ERROR_INVALID_DECLARATION = 5, /* unknown, undeclared or foreign declaration id */
    QX_EVENT_ERROR_NOT_CONFIRMED = 6,       /* send before the declaration was confirmed */
    QX_EVENT_ERROR_UNDECLARED_KEY = 7,      /* the event holds a key that the declaration lacks */
    QX_EVENT_ERROR_INVALID_SUBSCRIPTION = 8
} QXEventError;

/* Value types of keys; the numbers are fixed. */
typedef enum {
    QX_VALUE_TYPE_INT = 0,    /* value points to a gint */
    QX_VALUE_TYPE_BOOL = 1,   /* value points to a gboolean (an int, not a C++ bool) */
    QX_VALUE_TYPE_DOUBLE = 2, /* value points to a gdouble */
    QX_VALUE_TYPE_STRING = 3  /* value is the const gchar* itself */
} QXValueType;

typedef struct _QXEventKeyValueSet QXEventKeyValueSet;
typedef struct _QXEvent QXEvent;
typedef struct _QXEventHandler QXEventHandler;

/* Called on the GLib main loop once the platform has confirmed a declaration; always after
 * qx_event_handler_declare has returned, never lost. */
typedef void (*QXDeclarationCompleteCallback)(guint declaration, gpointer user_data);

/* Called on the GLib main loop for every event that matches a subscription. The event belongs to
 * the platform and is valid during the call only. */
typedef void (*QXSubscriptionCallback)(guint subscription, QXEvent* event, gpointer user_data);

/* Key/value sets. A key is identified by (key, name_space); a NULL or empty namespace is "no
 * namespace". */
QXEventKeyValueSet* qx_event_key_value_set_new(void);
void qx_event_key_value_set_free(QXEventKeyValueSet* set);

/* Adds (or replaces) a key. value points to the value as told by QXValueType; a NULL value adds the
 * key without a value, which in a subscription is a wildcard matching any value of that type. */
gboolean qx_event_key_value_set_add_key_value(QXEventKeyValueSet* set, const gchar* key,
                                              const gchar* name_space, gconstpointer value,
                                              QXValueType value_type, GError** error);

/* Human-readable names of a key and of its value; the key must be in the set. NULL means none. */
gboolean qx_event_key_value_set_add_nice_names(QXEventKeyValueSet* set, const gchar* key,
                                               const gchar* name_space, const gchar* key_nice_name,
                                               const gchar* value_nice_name, GError** error);

/* Marks a key of a declaration as data (it changes between sends) or as source (it names where the
 * event comes from). The key must be in the set. */
gboolean qx_event_key_value_set_mark_as_data(QXEventKeyValueSet* set, const gchar* key,
                                             const gchar* name_space, GError** error);
gboolean qx_event_key_value_set_mark_as_source(QXEventKeyValueSet* set, const gchar* key,
                                               const gchar* name_space, GError** error);

/* Typed getters. A lookup without namespace takes the key without namespace, else the first key of
 * that name in any namespace. A missing key fails with QX_EVENT_ERROR_KEY_NOT_FOUND, a key of
 * another type or without a value with QX_EVENT_ERROR_WRONG_TYPE. The string getter's value is
 * newly allocated (free with g_free). */
gboolean qx_event_key_value_set_get_integer(const QXEventKeyValueSet* set, const gchar* key,
                                            const gchar* name_space, gint* value, GError** error);
gboolean qx_event_key_value_set_get_boolean(const QXEventKeyValueSet* set, const gchar* key,
                                            const gchar* name_space, gboolean* value,
                                            GError** error);
gboolean qx_event_key_value_set_get_double(const QXEventKeyValueSet* set, const gchar* key,
                                           const gchar* name_space, gdouble* value, GError** error);
gboolean qx_event_key_value_set_get_string(const QXEventKeyValueSet* set, const gchar* key,
                                           const gchar* name_space, gchar** value, GError** error);

/* Events. qx_event_new copies the set (the caller keeps and frees its own) and takes the time stamp
 * (NULL: now). */
G_GNUC_BEGIN_IGNORE_DEPRECATIONS
QXEvent* qx_event_new(QXEventKeyValueSet* set, GTimeVal* time_stamp);
/* The event's time stamp in microseconds since the epoch. */
gint64 qx_event_get_time_stamp_us(const QXEvent* event);
G_GNUC_END_IGNORE_DEPRECATIONS
void qx_event_free(QXEvent* event);
/* The event's own set: owned by the event, valid while it lives; do not free it. */
QXEventKeyValueSet* qx_event_get_key_value_set(QXEvent* event);

/* The handler; every call below may be made from any thread. Freeing it undeclares its
 * declarations and ends its subscriptions; no callback of it is called afterwards. */
QXEventHandler* qx_event_handler_new(void);
void qx_event_handler_free(QXEventHandler* handler);

/* Declares an event kind: its topics (keys with values, usually topic0..topic2) and data keys
 * (marked as data or source, with their initial values). Stores a new id in *declaration (ids start
 * at 1) and later calls callback(id, user_data) on the main loop. Sends are accepted from the
 * confirmation on. */
gboolean qx_event_handler_declare(QXEventHandler* handler, QXEventKeyValueSet* set,
                                  gboolean stateless, guint* declaration,
                                  QXDeclarationCompleteCallback callback, gpointer user_data,
                                  GError** error);

/* Ends a declaration; its queued confirmation is dropped and later sends fail. */
gboolean qx_event_handler_undeclare(QXEventHandler* handler, guint declaration, GError** error);

/* Sends an event of a confirmed declaration. The event's keys must be keys of the declaration, of
 * the declared type; declared keys missing from the event keep their last value. The event carries
 * the declaration's topics, the given keys and the event's time stamp. Never waits for the main
 * loop: logging, streaming and subscription delivery are handed over. */
gboolean qx_event_handler_send_event(QXEventHandler* handler, guint declaration, QXEvent* event,
                                     GError** error);

/* Subscribes to events whose sets hold every key of the given set: keys with a value must be equal
 * (same key, namespace, type and value; a subscription key without namespace matches any
 * namespace), keys without a value (wildcards) must be present with a value of that type. Stores
 * the id (from 1) in *subscription. */
gboolean qx_event_handler_subscribe(QXEventHandler* handler, QXEventKeyValueSet* set,
                                    guint* subscription, QXSubscriptionCallback callback,
                                    gpointer user_data, GError** error);

gboolean qx_event_handler_unsubscribe(QXEventHandler* handler, guint subscription, GError** error);

G_END_DECLS

#endif
