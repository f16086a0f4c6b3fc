// A restore from the private key text. The text lives only in this step and goes with it.
import { useState } from "react";
import { call } from "../../../api/commands";
import { errorText } from "../../../api/core";
import { restoreNickname } from "../../../common/keys";
import { useUiStore } from "../../../store";
import type { Flow } from "../flow";
import { SECRET_FIELD } from "../../../common/safety";
import { BackButton, ErrorBox } from "../parts";

export function RestoreStep({ flow }: { flow: Flow }) {
  const setIdentity = useUiStore((s) => s.setIdentity);
  const [importText, setImportText] = useState("");

  const submit = () => {
    const text = importText.trim();
    if (text === "") {
      flow.setError("Вставьте приватный ключ");
      return;
    }
    flow.run(async () => {
      try {
        const nick = await restoreNickname(text);
        const info = await call("import_keys", { encoded: text, nickname: nick });
        setIdentity(info);
        flow.finish();
      } catch (e) {
        flow.setError("Неверный ключ: " + errorText(e));
      }
    });
  };

  return (
    <>
      <h2 className="onb-heading">Восстановление</h2>
      <p className="onb-text">Введите ваш приватный ключ (Base58)</p>
      <textarea className="onb-field onb-textarea" placeholder="Приватный ключ..." aria-label="Приватный ключ"
        autoFocus {...SECRET_FIELD} value={importText} onChange={(e) => setImportText(e.target.value)} />
      <ErrorBox flow={flow} />
      <button type="button" className="btn-primary onb-wide" disabled={flow.busy} onClick={submit}>
        {flow.busy ? "Загрузка..." : "Восстановить"}
      </button>
      <BackButton flow={flow} to="name" />
    </>
  );
}
