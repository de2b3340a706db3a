#' Plot a log-concave fit
#'
#' Draws the fitted density, log-density, distribution function or survival
#' function. The distribution and survival functions are drawn over the
#' nonparametric maximum likelihood (Turnbull) estimate that
#' [survival::survfit()] computes from the same observations, so that the
#' fit can be judged against the data.
#'
#' @param x a fit returned by [lcfit()].
#' @param type what to draw: `"density"`, `"cdf"`, `"survival"` or
#'   `"logdensity"`.
#' @param turnbull draw the Turnbull estimate (for `"cdf"` and `"survival"`).
#' @param add add to the current plot instead of starting a new one.
#' @param xlim range of positions; by default the knots, extended into the
#'   tails down to a probability of 0.001.
#' @param n number of positions at which the curve is evaluated.
#' @param col,lwd colour and width of the fitted curve; the Turnbull estimate
#'   is drawn in the same colour, thinner and dashed.
#' @param conf.int draw pointwise confidence intervals as a shaded band
#'   (see [predict.lcfit()]).
#' @param level confidence level of the band.
#' @param xlab,ylab,main axis labels and title.
#' @param ... further graphical parameters passed to [graphics::plot()].
#' @return `x`, invisibly.
#' @examples
#' fit <- lcfit(Surv(left, right, type = "interval2") ~ 1, data = cosmesis)
#' plot(fit)
#' plot(fit, type = "survival")
#' @export
plot.lcfit <- function(x, type = c("density", "cdf", "survival", "logdensity"),
                       turnbull = TRUE, add = FALSE, xlim = NULL, n = 501L,
                       col = "black", lwd = 2, xlab = "x", ylab = NULL, main = NULL,
                       conf.int = FALSE, level = 0.95, ...) {
  type <- match.arg(type)
  d <- x$dist
  if (is.null(xlim)) {
    lo <- if (d$left_tail) lcdist_quantile(d, 0.001) else d$knots[1L]
    hi <- if (d$right_tail) lcdist_quantile(d, 0.001, lower.tail = FALSE) else
      d$knots[length(d$knots)]
    xlim <- c(lo, hi)
  }
  # The kinks themselves are evaluated so that the curve is drawn exactly.
  at <- sort(unique(c(seq(xlim[1L], xlim[2L], length.out = n),
                      d$knots[d$knots >= xlim[1L] & d$knots <= xlim[2L]])))
  y <- switch(type,
              density = lcdist_density(d, at),
              logdensity = lcdist_density(d, at, log = TRUE),
              cdf = lcdist_cdf(d, at),
              survival = lcdist_cdf(d, at, lower.tail = FALSE))
  if (!is_flag(conf.int)) stop("`conf.int` must be TRUE or FALSE", call. = FALSE)
  band <- if (conf.int) lcfit_plot_band(x, at, type, level)
  if (is.null(ylab)) {
    ylab <- c(density = "density", logdensity = "log-density", cdf = "probability",
              survival = "survival probability")[[type]]
  }
  if (!add) {
    ylim <- if (type %in% c("cdf", "survival")) c(0, 1) else
      range(y[is.finite(y)], band$lower[is.finite(band$lower)], band$upper[is.finite(band$upper)])
    graphics::plot(at, y, type = "n", xlim = xlim, ylim = ylim, xlab = xlab,
                   ylab = ylab, main = main, ...)
  }
  if (turnbull && type %in% c("cdf", "survival")) {
    tb <- turnbull_estimate(x$observations)
    if (!is.null(tb)) {
      yt <- if (type == "cdf") 1 - tb$surv else tb$surv
      graphics::lines(c(xlim[1L], tb$time), c(if (type == "cdf") 0 else 1, yt),
                      type = "s", col = col, lty = 2, lwd = 1)
    }
  }
  if (conf.int) draw_band(at, band$lower, band$upper, col)
  graphics::lines(at, y, col = col, lwd = lwd)
  invisible(x)
}

# Turnbull estimate of the survival function from (left, right, weight)
# observations, through survival::survfit; NULL if it cannot be computed.
turnbull_estimate <- function(obs) {
  left <- ifelse(is.finite(obs$left), obs$left, NA)
  right <- ifelse(is.finite(obs$right), obs$right, NA)
  weight <- obs$weight
  sf <- tryCatch(
    survival::survfit(survival::Surv(left, right, type = "interval2") ~ 1,
                      weights = weight),
    error = function(e) NULL)
  if (is.null(sf)) return(NULL)
  list(time = sf$time, surv = sf$surv)
}
