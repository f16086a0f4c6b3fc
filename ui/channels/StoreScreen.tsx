// The store: sticker packs to buy and gifts to send to a contact. The catalogue is fetched
// each time the server link comes up; offline the screen only says where the store lives.
import "../styles/store.css";
import { useEffect, useRef, useState } from "react";
import { useUiStore } from "../store";
import { alertText } from "../common/safety";
import { GiftCard } from "./store/GiftCard";
import { PackCard } from "./store/PackCard";
import { RecipientChooser } from "./store/RecipientChooser";
import {
  boughtText, failureText, giftSentText, loadFailureText, paymentOutcome, readCatalogue, SERVICE_HOST,
  STORE_LOAD_FAILED, SUCCESS_MS, unfinishedText,
  type Catalogue, type CatalogueGift, type CataloguePack,
} from "./store/rules";

type Tab = "stickers" | "gifts";

export function StoreScreen() {
  const connected = useUiStore((s) => s.serverConnected);
  const contacts = useUiStore((s) => s.contacts);
  const getStore = useUiStore((s) => s.getStore);
  const buyItem = useUiStore((s) => s.buyItem);
  const sendGift = useUiStore((s) => s.sendGift);
  const loadMyStickers = useUiStore((s) => s.loadMyStickers);

  const [catalogue, setCatalogue] = useState<Catalogue | null>(null);
  const [loading, setLoading] = useState(connected);
  const [error, setError] = useState<string | null>(null);
  const [tab, setTab] = useState<Tab>("stickers");
  // Packs whose purchase is under way (each keeps its own button disabled).
  const [buying, setBuying] = useState<ReadonlySet<string>>(() => new Set());
  const [chooserFor, setChooserFor] = useState<string | null>(null);
  const [recipient, setRecipient] = useState("");
  const [message, setMessage] = useState("");
  const [sending, setSending] = useState(false);
  const [success, setSuccess] = useState<string | null>(null);

  const mounted = useRef(true);
  const successTimer = useRef<number | undefined>(undefined);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
      window.clearTimeout(successTimer.current);
    };
  }, []);

  useEffect(() => {
    if (!connected) return;
    let live = true;
    setLoading(true);
    getStore()
      .then(
        (raw) => {
          if (!live) return;
          const read = readCatalogue(raw);
          if (read) {
            setCatalogue(read);
            setError(null);
          } else {
            console.warn("[store] the catalogue answer has an unexpected shape");
            setError(STORE_LOAD_FAILED);
          }
        },
        (e: unknown) => {
          if (live) setError(loadFailureText(e));
        },
      )
      .finally(() => {
        if (live) setLoading(false);
      });
    return () => {
      live = false;
    };
  }, [connected, getStore]);

  const showSuccess = (text: string) => {
    if (!mounted.current) return;
    window.clearTimeout(successTimer.current);
    setSuccess(text);
    successTimer.current = window.setTimeout(() => setSuccess(null), SUCCESS_MS);
  };

  // Packs under way, read at once: a second click before the screen draws again is no
  // second purchase.
  const inFlight = useRef(new Set<string>());

  const buy = async (pack: CataloguePack) => {
    if (inFlight.current.has(pack.id) || catalogue?.myPackIds.has(pack.id)) return;
    inFlight.current.add(pack.id);
    setBuying((s) => new Set(s).add(pack.id));
    try {
      const outcome = paymentOutcome(await buyItem("sticker_pack", pack.id));
      if (!outcome.done) {
        alertText(unfinishedText(outcome.status));
        return;
      }
      // Owned from now on: the pack shows "✓ Есть" and offers no second purchase.
      if (mounted.current) {
        setCatalogue((c) => (c ? { ...c, myPackIds: new Set(c.myPackIds).add(pack.id) } : c));
      }
      showSuccess(boughtText(pack));
      await loadMyStickers();
    } catch (e) {
      alertText("Ошибка покупки: " + failureText(e));
    } finally {
      inFlight.current.delete(pack.id);
      if (mounted.current) {
        setBuying((s) => {
          const next = new Set(s);
          next.delete(pack.id);
          return next;
        });
      }
    }
  };

  const openChooser = (gift: CatalogueGift) => {
    setChooserFor(gift.id);
    setRecipient("");
  };
  const closeChooser = () => {
    setChooserFor(null);
    setMessage("");
  };

  const send = async (gift: CatalogueGift) => {
    if (!recipient) {
      alertText("Выберите получателя");
      return;
    }
    setSending(true);
    try {
      await sendGift(gift.id, recipient, message.trim() ? message : "");
      showSuccess(giftSentText(gift));
      if (mounted.current) {
        // The user may have moved on to another gift's chooser meanwhile: leave that one open.
        setChooserFor((c) => (c === gift.id ? null : c));
        setMessage("");
      }
    } catch (e) {
      alertText("Ошибка: " + failureText(e));
    } finally {
      if (mounted.current) setSending(false);
    }
  };

  let body;
  if (!connected) {
    body = (
      <div className="store-center">
        <div className="store-plug" aria-hidden="true">🔌</div>
        <div className="store-center-title">Нет подключения к серверу</div>
        <div className="store-center-text">Магазин доступен только при подключении к {SERVICE_HOST}</div>
      </div>
    );
  } else if (loading) {
    body = <div className="store-center store-center-text">Загрузка магазина...</div>;
  } else if (error !== null || !catalogue) {
    body = <div className="store-center store-error" role="alert">{error ?? STORE_LOAD_FAILED}</div>;
  } else {
    body = (
      <>
        <header className="store-header">
          <h2 className="store-title">Магазин</h2>
          <div className="store-tabs" role="tablist" aria-label="Разделы магазина">
            {(["stickers", "gifts"] as const).map((t) => (
              <button key={t} type="button" role="tab" aria-selected={tab === t}
                className={tab === t ? "store-tab active" : "store-tab"} onClick={() => setTab(t)}>
                {t === "stickers" ? "Стикеры" : "Подарки"}
              </button>
            ))}
          </div>
        </header>
        {success ? <div className="store-success" role="status">{success}</div> : null}
        <div className="store-scroll">
          {tab === "stickers" ? (
            catalogue.packs.length === 0 ? (
              <div className="store-empty">Пока нет стикеров в магазине</div>
            ) : (
              <div className="store-grid" role="tabpanel" aria-label="Стикеры">
                {catalogue.packs.map((p) => (
                  <PackCard key={p.id} pack={p} owned={catalogue.myPackIds.has(p.id)} buying={buying.has(p.id)}
                    onBuy={(pack) => void buy(pack)} />
                ))}
              </div>
            )
          ) : catalogue.gifts.length === 0 ? (
            <div className="store-empty">Пока нет подарков в магазине</div>
          ) : (
            <div className="store-grid" role="tabpanel" aria-label="Подарки">
              {catalogue.gifts.map((g) => (
                <GiftCard key={g.id} gift={g} onChoose={openChooser}
                  chooser={chooserFor === g.id ? (
                    <RecipientChooser contacts={contacts} recipient={recipient} message={message} sending={sending}
                      onRecipient={setRecipient} onMessage={setMessage} onSend={() => void send(g)} onCancel={closeChooser} />
                  ) : null} />
              ))}
            </div>
          )}
        </div>
      </>
    );
  }

  return (
    <section className="store-screen" data-testid="store-screen" aria-label="Магазин">
      {body}
    </section>
  );
}
