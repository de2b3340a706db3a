#' Plot the survival curves of a proportional-hazards fit
#'
#' Draws the fitted baseline survival function, or one survival curve
#' \eqn{S_0(t)^{\exp(x^\top \beta)}}{S0(t)^exp(x'beta)} per row of
#' `newdata`. With `turnbull` naming a variable of the model, each curve is
#' drawn over the nonparametric maximum likelihood (Turnbull) estimate, from
#' [survival::survfit()], of the observations whose value of that variable
#' equals the row's: a check of the fit against each group's data.
#'
#' @param x a fit returned by [lcph()].
#' @param newdata an optional data frame of covariate values, one curve per
#'   row. Without it the baseline is drawn, or, when `turnbull` names the
#'   model's only variable, one curve per value of that variable.
#' @param turnbull `NULL`, or the name of a variable of the model (a factor
#'   or any variable with few values) whose groups get a Turnbull estimate.
#' @param xlim range of times; by default from 0 (with `log = "x"`, the
#'   first positive knot) to the time where the highest curve falls to
#'   0.001.
#' @param col,lty,lwd colours, line types and width of the curves (recycled
#'   over the rows); the Turnbull estimates take the colour of their curve,
#'   dashed and thinner.
#' @param legend where to put the legend naming the curves (with `turnbull`,
#'   it also tells the dashed Turnbull estimates from them): `"auto"` (the
#'   default) picks the corner or side of the plot that the curves leave
#'   free, `"outside"` puts it in the margin above the plot (in one row), any
#'   keyword of [graphics::legend()] (`"topright"`, `"bottomleft"`, ...)
#'   places it there, and `NULL` or `FALSE` draws none (`TRUE` is
#'   `"auto"`).
#' @param n number of times at which each curve is evaluated.
#' @param add add to the current plot.
#' @param conf.int draw pointwise confidence intervals of each curve as a
#'   shaded band (see [predict.lcph()]).
#' @param level confidence level of the bands.
#' @param ylim range of survival probabilities shown, `c(0, 1)` by default
#'   (with `log = "y"`, from the lowest survival drawn, but not below 0.001).
#' @param xlab,ylab,main axis labels and title.
#' @param type what to draw: only `"survival"` (the survival curves); it is
#'   there so that a `type` meant for [plot.lcfit()] is refused by name
#'   rather than taken as a graphical parameter.
#' @param ... further graphical parameters passed to [graphics::plot()].
#' @return `x`, invisibly.
#' @examples
#' fit <- lcph(Surv(left, right, type = "interval2") ~ treatment,
#'             data = cosmesis)
#' plot(fit)
#' plot(fit, newdata = data.frame(treatment = c("RT", "RCT")),
#'      turnbull = "treatment")
#' @export
plot.lcph <- function(x, newdata = NULL, turnbull = NULL, xlim = NULL,
                      col = NULL, lty = 1, lwd = 2, legend = "auto", n = 501L,
                      add = FALSE, xlab = "time", ylab = "survival probability",
                      main = NULL, conf.int = FALSE, level = 0.95, ylim = c(0, 1),
                      type = "survival", ...) {
  legend <- check_legend(legend)
  if (!identical(type, "survival")) {
    stop("plot() of an lcph fit draws survival curves: `type` must be \"survival\"; ",
         "predict(fit, newdata, type = \"survival\", times = ...) gives the values ",
         "for other scales", call. = FALSE)
  }
  check_plot_range(xlim, "xlim")
  check_plot_range(ylim, "ylim", null = FALSE)
  n <- check_plot_points(n)
  if (!is.null(turnbull)) {
    vars <- all.vars(stats::delete.response(x$terms))
    if (!is.character(turnbull) || length(turnbull) != 1L || !turnbull %in% vars) {
      stop("`turnbull` must name one variable of the model (",
           paste(vars, collapse = ", "), ")", call. = FALSE)
    }
    values <- turnbull_values(x$model, turnbull)
    if (is.null(newdata)) {
      if (length(vars) > 1L) {
        stop("with `turnbull` and more than one variable in the model, give ",
             "`newdata`", call. = FALSE)
      }
      groups <- if (is.factor(values)) levels(droplevels(values)) else sort(unique(values))
      newdata <- data.frame(groups, stringsAsFactors = FALSE)
      names(newdata) <- turnbull
    }
  }
  if (is.null(newdata)) {
    lp <- c(baseline = 0)
    labels <- "baseline"
  } else {
    if (!is.data.frame(newdata) || !nrow(newdata)) {
      stop("`newdata` must be a data frame with at least one row", call. = FALSE)
    }
    lp <- estimable_linear_predictors(x, newdata, stats::na.pass)
    # Rows with a missing covariate have no curve (new_design leaves them out).
    if (anyNA(lp) || length(lp) != nrow(newdata)) {
      stop("`newdata` has missing covariates", call. = FALSE)
    }
    vars <- intersect(names(newdata), all.vars(stats::delete.response(x$terms)))
    labels <- if (length(vars)) {
      apply(newdata[, vars, drop = FALSE], 1L, function(r) {
        paste(paste0(vars, "=", trimws(r)), collapse = ", ")
      })
    } else rownames(newdata)
  }
  k <- length(lp)
  if (is.null(col)) {
    col <- unname(if (k <= 8L) grDevices::palette.colors(k) else grDevices::hcl.colors(k))
  }
  col <- rep_len(col, k)
  lty <- rep_len(lty, k)
  d <- x$dist
  # A logarithmic axis (log = "x", "y" or "xy" among the graphical
  # parameters) cannot start at 0: the default ranges start at the first
  # positive knot and at the lowest survival drawn instead.
  log_axes <- list(...)$log
  log_x <- is.character(log_axes) && grepl("x", log_axes[1L], fixed = TRUE)
  log_y <- is.character(log_axes) && grepl("y", log_axes[1L], fixed = TRUE)
  if (is.null(xlim)) {
    # The curve with the lowest risk falls last.
    u <- 0.001^exp(-min(lp))
    hi <- lcdist_quantile(d, u, lower.tail = FALSE)
    if (!is.finite(hi)) hi <- d$knots[length(d$knots)]
    lo <- if (log_x) min(d$knots[d$knots > 0], hi / 1000) else 0
    xlim <- c(lo, hi)
  }
  at <- sort(unique(c(seq(xlim[1L], xlim[2L], length.out = n),
                      d$knots[d$knots >= xlim[1L] & d$knots <= xlim[2L]])))
  surv <- survival_matrix(d, lp, at)
  if (log_y && missing(ylim)) {
    positive <- surv[surv > 0]
    low <- if (length(positive)) max(min(positive), 1e-3) else 1e-3
    ylim <- c(min(low, 0.5), 1)
  }
  if (!is_flag(conf.int)) stop("`conf.int` must be TRUE or FALSE", call. = FALSE)
  band <- if (conf.int) lcph_plot_bands(x, newdata, lp, at, level)
  if (!add) {
    graphics::plot(NA, xlim = xlim, ylim = ylim, xlab = xlab, ylab = ylab,
                   main = main, ...)
  }
  if (!is.null(turnbull)) {
    for (i in seq_len(k)) {
      rows <- as.character(values) == as.character(newdata[[turnbull]][i])
      if (!any(rows)) next
      obs <- data.frame(left = x$y$left[rows], right = x$y$right[rows], weight = 1)
      tb <- turnbull_estimate(obs)
      if (!is.null(tb)) {
        graphics::lines(c(xlim[1L], tb$time), c(1, tb$surv), type = "s",
                        col = col[i], lty = 2, lwd = 1)
      }
    }
  }
  if (conf.int) for (i in seq_len(k)) draw_band(at, band$lower[i, ], band$upper[i, ], col[i])
  for (i in seq_len(k)) graphics::lines(at, surv[i, ], col = col[i], lty = lty[i], lwd = lwd)
  # The dashed Turnbull steps get a legend entry of their own.
  drawn_turnbull <- !is.null(turnbull)
  if (!is.null(legend) && (k > 1L || drawn_turnbull)) {
    lty_all <- rep_len(lty, k)
    lwd_all <- rep_len(lwd, k)
    if (drawn_turnbull) {
      labels <- c(labels, "Turnbull estimate")
      col <- c(col[seq_len(k)], "grey40")
      lty_all <- c(lty_all, 2)
      lwd_all <- c(lwd_all, 1)
    }
    draw_legend(legend, labels, xs = rep(at, each = k), ys = as.vector(surv),
                col = col, lty = lty_all, lwd = lwd_all)
  }
  invisible(x)
}

# The values of the variable `var` over the observations of the fit, from
# its model frame: the column of that name, or, where the model holds the
# variable only through a conversion such as factor(var), that column as
# character (the values newdata gives for `var` then match it).
turnbull_values <- function(mf, var) {
  if (!is.null(mf[[var]])) return(mf[[var]])
  conversions <- c("factor", "as.factor", "ordered", "as.ordered", "as.character")
  for (column in names(mf)[-1L]) {
    expr <- tryCatch(str2lang(column), error = function(e) NULL)
    if (is.call(expr) && length(expr) == 2L && identical(expr[[2L]], as.name(var)) &&
        as.character(expr[[1L]])[1L] %in% conversions) {
      return(as.character(mf[[column]]))
    }
  }
  stop("`turnbull` = \"", var, "\" cannot group the observations: the model holds ",
       var, " only through a transformation", call. = FALSE)
}

check_plot_range <- function(range, arg, null = TRUE) {
  if (null && is.null(range)) return(invisible())
  if (!is.numeric(range) || length(range) != 2L || any(!is.finite(range))) {
    stop("`", arg, "` must be two finite numbers", if (null) " or NULL", call. = FALSE)
  }
  invisible()
}

check_plot_points <- function(n) {
  if (!is.numeric(n) || length(n) != 1L || is.na(n) || n < 2 || n > 1e6) {
    stop("`n` must be one number of points from 2 to 1e6", call. = FALSE)
  }
  as.integer(n)
}
