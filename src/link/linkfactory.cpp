#include "linkfactory.h"

#include "bt_socket.h"

TachoSocket *createRealLink(QueryManager *manager, const QString &name, const QString &address)
{
    return new bt_socket(manager, name, address); // owns itself, deleted on its thread after quit()
}
