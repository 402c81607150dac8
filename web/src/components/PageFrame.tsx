// The frame of a main-window page: a sticky header with title, subtitle,
// actions and tabs, above a column of sections.
import type { CSSProperties, ReactNode } from 'react';

export interface PageFrameProps {
  title?: ReactNode;
  subtitle?: ReactNode;
  actions?: ReactNode;
  tabs?: ReactNode;
  bodyStyle?: CSSProperties;
  wide?: boolean;
  className?: string;
  children: ReactNode;
}

export function PageFrame({
  title,
  subtitle,
  actions,
  tabs,
  bodyStyle,
  wide,
  className,
  children,
}: PageFrameProps) {
  const classes = ['zuvor-page-frame', wide && 'zuvor-page-frame--wide', className]
    .filter(Boolean)
    .join(' ');
  const header =
    title !== undefined || subtitle !== undefined || actions !== undefined || tabs !== undefined;
  return (
    <div className={classes}>
      {header && (
        <div className="zuvor-page-frame-header">
          <div className="zuvor-page-frame-column">
            <div className="zuvor-page-frame-title-row">
              <div style={{ flex: 1, minWidth: 0 }}>
                {title !== undefined && <h1>{title}</h1>}
                {subtitle !== undefined && (
                  <div style={{ color: 'var(--text-soft)', marginTop: 4 }}>{subtitle}</div>
                )}
              </div>
              {actions}
            </div>
            {tabs}
          </div>
        </div>
      )}
      <div className="zuvor-page-frame-body zuvor-page-frame-column" style={bodyStyle}>
        {children}
      </div>
    </div>
  );
}
