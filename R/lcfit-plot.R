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
#'   tails down to a probability of 0.001 (with `log = "x"`, from the first
#'   positive knot or a thousandth of the upper end, whichever is lower).
#' @param n number of positions at which the curve is evaluated.
#' @param col,lwd colour and width of the fitted curve; the Turnbull estimate
#'   is drawn in the same colour, thinner and dashed.
#' @param legend where to put the legend that tells the fit from the
#'   Turnbull estimate (drawn only when both are): `"auto"` (the default)
#'   picks the corner or side of the plot that the curves leave free,
#'   `"outside"` puts it in the margin above the plot, any keyword of
#'   [graphics::legend()] (`"topright"`, `"bottomleft"`, ...) places it
#'   there, and `NULL` or `FALSE` draws none (`TRUE` is `"auto"`).
#' @param conf.int draw pointwise confidence intervals as a shaded band
#'   (see [predict.lcfit()]).
#' @param level confidence level of the band.
#' @param ylim vertical range; by default `c(0, 1)` for `"cdf"` and
#'   `"survival"`, and the range of the curve (and of its band, within
#'   limits) otherwise. With `log = "y"` the default starts at the lowest
#'   positive value drawn, but not more than three decades below the top
#'   (`log = "y"` is refused for `"logdensity"`, which is mostly negative).
#' @param xlab,ylab,main axis labels and title; by default the x axis is
#'   labelled `"time"` for a fit to a [survival::Surv()] response, `"x"`
#'   otherwise.
#' @param ... further graphical parameters passed to [graphics::plot()].
#' @return `x`, invisibly.
#' @examples
#' fit <- lcfit(Surv(left, right, type = "interval2") ~ 1, data = cosmesis)
#' plot(fit)
#' plot(fit, type = "survival")
#' @export
plot.lcfit <- function(x, type = c("density", "cdf", "survival", "logdensity"),
                       turnbull = TRUE, add = FALSE, xlim = NULL, n = 501L,
                       col = "black", lwd = 2, xlab = NULL, ylab = NULL, main = NULL,
                       legend = "auto", conf.int = FALSE, level = 0.95, ylim = NULL, ...) {
  type <- match_choice(type, c("density", "cdf", "survival", "logdensity"), "type")
  # plot.lcph's `newdata` would otherwise reach graphics::plot() as an
  # unknown graphical parameter, with a warning only.
  if ("newdata" %in% ...names()) {
    stop("an lcfit fit has no covariates, so plot() takes no `newdata`: it draws the one ",
         "fitted distribution", call. = FALSE)
  }
  legend <- check_legend(legend)
  check_plot_range(xlim, "xlim")
  check_plot_range(ylim, "ylim")
  n <- check_plot_points(n)
  if (is.null(xlab)) xlab <- if (isTRUE(x$surv)) "time" else "x"
  d <- x$dist
  # A logarithmic axis (log = "x", "y" or "xy" among the graphical
  # parameters) shows positive values only: the default ranges then start
  # at the first positive position and at the lowest positive value drawn.
  log_axes <- list(...)$log
  log_x <- is.character(log_axes) && grepl("x", log_axes[1L], fixed = TRUE)
  log_y <- is.character(log_axes) && grepl("y", log_axes[1L], fixed = TRUE)
  if (log_y && type == "logdensity") {
    stop("a logarithmic y axis cannot show the log-density, which is mostly negative: ",
         "use type = \"density\" with log = \"y\"", call. = FALSE)
  }
  if (is.null(xlim)) {
    lo <- if (d$left_tail) lcdist_quantile(d, 0.001) else d$knots[1L]
    hi <- if (d$right_tail) lcdist_quantile(d, 0.001, lower.tail = FALSE) else
      d$knots[length(d$knots)]
    if (log_x && lo <= 0) {
      if (hi <= 0) {
        stop("a logarithmic x axis cannot show this fit, whose support lies at or below 0",
             call. = FALSE)
      }
      lo <- min(d$knots[d$knots > 0], hi / 1000)
    }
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
    if (is.null(ylim)) {
      ylim <- if (type %in% c("cdf", "survival")) c(0, 1) else band_ylim(y, band)
      if (log_y) {
        # from the lowest positive value drawn, but at most three decades
        # below the top, so that a curve falling to 0 does not squash the rest
        positive <- c(y, band$lower, band$upper)
        positive <- positive[is.finite(positive) & positive > 0]
        top <- if (type %in% c("cdf", "survival")) 1 else max(positive, ylim[2L])
        low <- if (length(positive)) max(min(positive), 1e-3 * top) else 1e-3 * top
        ylim <- c(min(low, top / 2), top)
      }
    }
    graphics::plot(xlim, ylim, type = "n", xlim = xlim, ylim = ylim, xlab = xlab,
                   ylab = ylab, main = main, ...)
  }
  # On a logarithmic y axis, values at or below 0 (the distribution function
  # before the support, the survival beyond it) are drawn just below the
  # visible range instead, where the plot region clips them.
  if (add && isTRUE(graphics::par("ylog"))) log_y <- TRUE
  floor_y <- if (log_y) 10^graphics::par("usr")[3L] / 10
  clip_low <- function(v) if (log_y) pmax(v, floor_y) else v
  if (add && isTRUE(graphics::par("xlog"))) log_x <- TRUE
  tb_x <- tb_y <- NULL
  if (turnbull && type %in% c("cdf", "survival")) {
    tb <- turnbull_estimate(x$observations)
    if (!is.null(tb)) {
      yt <- if (type == "cdf") 1 - tb$surv else tb$surv
      tb_x <- c(xlim[1L], tb$time)
      if (log_x) tb_x <- pmax(tb_x, 10^graphics::par("usr")[1L] / 10)
      tb_y <- c(if (type == "cdf") 0 else 1, yt)
      graphics::lines(tb_x, clip_low(tb_y), type = "s", col = col, lty = 2, lwd = 1)
    }
  }
  if (conf.int) draw_band(at, clip_low(band$lower), clip_low(band$upper), col)
  graphics::lines(at, clip_low(y), col = col, lwd = lwd)
  if (!is.null(legend) && !is.null(tb_x)) {
    # The step function's corners, so that its flat stretches count too.
    steps_x <- c(rbind(tb_x, c(tb_x[-1L], tb_x[length(tb_x)])))
    steps_y <- c(rbind(tb_y, tb_y))
    draw_legend(legend, c("log-concave fit", "Turnbull estimate"),
                xs = c(at, steps_x), ys = c(y, steps_y),
                col = col, lty = c(1, 2), lwd = c(lwd, 1))
  }
  invisible(x)
}

# The legend's position: a keyword, or NULL for none (FALSE says the same,
# TRUE asks for the default placement).
check_legend <- function(legend) {
  if (is.null(legend) || isFALSE(legend)) return(NULL)
  if (isTRUE(legend)) return("auto")
  keywords <- c("auto", "outside", "bottomright", "bottom", "bottomleft", "left", "topleft",
                "top", "topright", "right", "center")
  if (!is.character(legend) || length(legend) != 1L || !legend %in% keywords) {
    stop("`legend` must be NULL, TRUE, FALSE or one of ",
         paste0("\"", keywords, "\"", collapse = ", "), call. = FALSE)
  }
  legend
}

# Draws a legend at `legend` ("auto", "outside" or a keyword of
# graphics::legend) and returns its box (left, top, w, h) invisibly.
draw_legend <- function(legend, labels, xs, ys, ...) {
  if (legend == "outside") {
    # Just above the plot region, in the top margin, one row.
    out <- graphics::legend("bottom", legend = labels, inset = c(0, 1), xpd = NA,
                            horiz = TRUE, bty = "n", ...)
    return(invisible(out$rect))
  }
  if (legend == "auto") legend <- free_legend_position(labels, xs, ys, ...)
  out <- graphics::legend(legend, legend = labels, bty = "n", ...)
  invisible(out$rect)
}

# The legend position, among the corners and sides of the current plot, whose
# box covers the fewest points of the curves (`xs`, `ys`, in user
# coordinates), corners first; the first free one wins.
free_legend_position <- function(labels, xs, ys, ...) {
  candidates <- c("topright", "bottomleft", "bottomright", "topleft", "right", "left",
                  "top", "bottom", "center")
  keep <- is.finite(xs) & is.finite(ys)
  xs <- xs[keep]
  ys <- ys[keep]
  covered <- vapply(candidates, function(pos) {
    r <- graphics::legend(pos, legend = labels, bty = "n", plot = FALSE, ...)$rect
    sum(xs >= r$left & xs <= r$left + r$w & ys <= r$top & ys >= r$top - r$h)
  }, numeric(1))
  candidates[which.min(covered)]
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

# The vertical range of a density or log-density plot: the curve, and its
# band as far as half the curve's own range beyond it. Far in a tail the
# band can reach many times the curve's height, which would flatten the
# curve to a line.
band_ylim <- function(y, band) {
  yr <- range(y[is.finite(y)])
  if (is.null(band)) return(yr)
  reach <- yr + c(-0.5, 0.5) * diff(yr)
  b <- c(band$lower, band$upper)
  b <- b[is.finite(b)]
  range(yr, pmin(pmax(b, reach[1L]), reach[2L]))
}
