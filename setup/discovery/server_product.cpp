// The package library of the installed server product: identity only (its
// MIF file and log base name, no patch version). A fresh root carries it
// beside the product's site history log, so that the scan of installed
// packages finds the product whose patches it then looks for.
#include "setup/shared/tarn_code.h"

namespace {

class ServerProduct : public CTarnCodeBase {
  public:
    ServerProduct() {
        mifFileName = CTarnText(u"kwserver.mif");
        logBaseName = CTarnText(u"kw");
        packageType = 1;
    }
};

}  // namespace

extern "C" QX_EXPORT CTarnCodeBase* KWTarnCodeEntryPoint(CTarnCodeBase** object) {
    *object = new ServerProduct();
    return *object;
}
